// Placeholder: replaced by the SVR5 signal calls.
namespace {}
