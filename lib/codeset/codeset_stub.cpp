// placeholder until the code-set sources land
extern "C" int qvu_codeset_placeholder() { return 0; }
