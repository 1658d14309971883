// The choice between the two bind routines of an interface whose description has one by-name
// routine (eventlog's W and A names, svcctl's W and A, wkssvc's identify and impersonate): the
// stub names the variant for its own call, and the bind routine, which runs before the call can
// wait, takes it.
#pragma once

namespace netstub {

enum class BindVariant { Default, Alternate };

// The variant the next bind routine of this thread uses; the bind resets it to Default.
void bind_variant(BindVariant v);

// The variant for the calls in this scope; Default again at its end, also when the call raised
// before its bind.
struct UseVariant {
    explicit UseVariant(BindVariant v) { bind_variant(v); }
    ~UseVariant() { bind_variant(BindVariant::Default); }
    UseVariant(const UseVariant &) = delete;
    UseVariant &operator=(const UseVariant &) = delete;
};

} // namespace netstub
