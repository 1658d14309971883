// An add-on file without init: loading it must leave its row as it was.
extern "C" int not_init(void) {
    return 1;
}
