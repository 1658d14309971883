// What the client byte oracles share: the recorded replies of a vectors file (one "NAME HEX"
// line a case), rpctestsrv scripts made from them, and impacket's verdict on a request we sent.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vectorcases {

inline std::map<std::string, std::string> Replies(const std::string &file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string name, hex;
        if (line.empty() || line[0] == '#' || !(w >> name >> hex))
            continue;
        out[name] = hex;
    }
    return out;
}

// The script that answers each (opnum, case) with the case's recorded reply.
inline std::string Script(const std::map<std::string, std::string> &replies,
                          const std::vector<std::pair<unsigned, const char *>> &ops) {
    std::string s;
    for (const auto &[op, name] : ops) {
        auto it = replies.find(name);
        s += std::to_string(op) + " reply " + (it == replies.end() ? "" : it->second) + "\n";
    }
    return s;
}

// impacket's verdict (the checker script's "check NAME HEX") on the request sent for a case: ""
// when it parses to the case's values, else what differs.
inline std::string ImpacketCheck(const std::string &checker, const char *name,
                                 const std::string &hex) {
    std::string cmd = "/usr/bin/python3 " + checker + " check " + name + " " +
                      (hex.empty() ? "00" : hex) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "popen failed";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int st = pclose(p);
    if (st != 0 && out.empty())
        out = "exit " + std::to_string(st);
    return st == 0 ? "" : out;
}

inline bool ImpacketPresent() {
    return system("/usr/bin/python3 -c 'import impacket' >/dev/null 2>&1") == 0;
}

} // namespace vectorcases
