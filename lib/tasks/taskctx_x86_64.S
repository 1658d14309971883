// Task switch: saves the callee-saved registers and the MXCSR and x87 control words on the
// running stack, stores the stack position, loads the other task's and restores the same set
// from it. No system call, no signal mask.

    .text

// void taskctx_switch(void **save_sp, void *new_sp)
    .globl taskctx_switch
    .hidden taskctx_switch
    .type taskctx_switch, @function
    .p2align 4
taskctx_switch:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $16, %rsp
    .cfi_adjust_cfa_offset 16
    stmxcsr 8(%rsp)
    fnstcw 12(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr 8(%rsp)
    fldcw 12(%rsp)
    addq $16, %rsp
    .cfi_adjust_cfa_offset -16
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size taskctx_switch, .-taskctx_switch

// First entry of a task: the first switch into it returns here with the task record in r12 and
// the birth routine in r13, on a 16-byte aligned stack. The birth routine never returns.
    .globl taskctx_start
    .hidden taskctx_start
    .type taskctx_start, @function
    .p2align 4
taskctx_start:
    .cfi_startproc
    .cfi_undefined rip
    endbr64
    xorl %ebp, %ebp
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size taskctx_start, .-taskctx_start

    .section .note.GNU-stack,"",@progbits
