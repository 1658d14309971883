// lpbridge entry: the spooler entry array and operation table that PSI_libinit hands to the
// print-system interface, the prologue every operation starts with and the error words.
#include "lpbridge.h"

#include <errno.h>

PSI_funcptrs LP_funcptrs = {
    1,
    lp_claim_destination,
    lp_start_request,
    lp_write_spool_file,
    lp_update_request_and_submit,
    lp_submit_request,
    lp_get_job_info,
    lp_set_job_info,
    lp_get_job_size_and_time,
    lp_get_all_class_status,
    lp_get_class_status,
    lp_get_members_of_class,
    lp_remove_member_from_class,
    lp_delete_class,
    lp_get_class_info,
    lp_get_all_class_info,
    lp_get_printers_spooled_requests,
    lp_get_all_spooled_requests,
    lp_request_exists,
    lp_get_destination_of_jobid,
    lp_get_all_printer_status,
    lp_get_printer_info,
    lp_get_all_printer_info,
    lp_set_printer_info,
    lp_get_printer_status,
    lp_disable_printer,
    lp_enable_printer,
    lp_set_dest_to_reject,
    lp_set_dest_to_accept,
    lp_add_printer,
    lp_add_class,
    lp_get_spooler_status,
    lp_close_spooler,
    lp_tickle_job,
    lp_cancel_request,
    lp_pause_request,
    lp_continue_request,
    lp_purge_destination,
    lp_delete_printer,
    lp_class_status_changed,
    {nullptr, nullptr},
};

PSI_libent UNIX_LP_libents[2] = {
    {0, "PSI Driver for UNIX LP Version 2.0", &LP_funcptrs, {}},
    {4, "", nullptr, {}},
};

int PSI_libinit(PSI_libent **cell) {
    if (!cell)
        return -1;
    *cell = UNIX_LP_libents;
    return 0;
}

void lp_seterr(int code) {
    errno = 0;
    PSI_errno = code;
}

void lp_errunset(void) {
    if (PSI_errno == 0)
        PSI_errno = LPE_FAIL;
}

int lp_prologue(void) {
    if (LP_Initialized && LPfds)
        return 0;
    return lp_init() == 0 ? 0 : -1;
}

int lp_write_spool_file(void *, const char *, long) {
    return 0;
}
