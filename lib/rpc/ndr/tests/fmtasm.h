// A small assembler for hand-written format strings in tests: bytes, 16- and 32-bit fields, and
// labelled 16-bit offsets resolved from their own field.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ndrtest {

// Each call appends and returns the object, so a format string is written as one chain. Finish the
// chain before the first at(): that call patches the offsets once, and the pointer it returns goes
// stale if the vector grows.
struct Asm {
    std::vector<unsigned char> bytes;
    std::map<std::string, size_t> labels;
    std::vector<std::pair<size_t, std::string>> fixups;
    bool done = false;

    Asm &operator()(std::initializer_list<int> list) {
        for (int v : list)
            bytes.push_back((unsigned char)v);
        return *this;
    }
    Asm &label(const std::string &name) {
        labels[name] = bytes.size();
        return *this;
    }
    Asm &ref(const std::string &name) {
        fixups.push_back({bytes.size(), name});
        return (*this)({0, 0});
    }
    Asm &u16(unsigned v) { return (*this)({(int)(v & 0xFF), (int)(v >> 8 & 0xFF)}); }
    Asm &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    const unsigned char *at(const std::string &name) {
        if (!done) {
            for (auto &[pos, target] : fixups) {
                // The offset counts from the field's own first byte and may be negative: a field
                // at 2 naming a label at 10 stores 08 00, and one at 10 naming a label at 2 stores
                // F8 FF.
                int d = (int)labels.at(target) - (int)pos;
                bytes[pos] = (unsigned char)(d & 0xFF);
                bytes[pos + 1] = (unsigned char)(d >> 8 & 0xFF);
            }
            done = true;
        }
        return bytes.data() + labels.at(name);
    }
};

} // namespace ndrtest
