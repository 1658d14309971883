// The net grammar: the production list, the table built from it, the lexer and the
// backtracking engine that walks the table.
//
// The productions are written below in a small notation and turned into the two parallel arrays
// (entry types and values) once, at first use. COND and ACTION entries are numbered in table
// order. Notation, one rule per subcommand:
//   'word'      the keyword token of word          END       the end of the words
//   IsX         one word accepted by predicate IsX  ANY       one word of any kind
//   /NAME       a switch of that name is present    @table    every switch valid in table
//   ?check      a switch-count or command check     !         the next action, then RETURN
//   RET         RETURN without an action            ( a | b ) alternatives, tried in order
#include "net/netcmd.h"

#include "core/alloc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {

// A switch's position here is the value stored in its SWITCH entries, so the order matters once a
// table has been built. Lookups compare exact case, which is why help appears in three spellings.
// The count of 32 is repeated in switch_index and in the range test of xx_parser.
const char *const xxswitch[32] = {
    "/DELETE", "/TREE",    "/TRAIL", "/ADD",      "/SUCCESS", "/FAILURE",   "/GRANT",   "/CHANGE",
    "/REVOKE", "/SYNCH",   "/PRINT", "/BACKUP",   "/DOMAIN",  "/CLOSE",     "/COMMENT", "/TAKE",
    "/HOLD",   "/RELEASE", "/FIRST", "/LAST",     "/USERS",   "/BROADCAST", "/NAME",    "/SID",
    "/CLEAR",  "/SET",     "/ALLOW", "/DISALLOW", "/HELP",    "/help",      "/Help",    "/?"};

// Synonyms share a token: "cont" and "continue" both give 607, so a rule that names one accepts
// the other. Words are compared without case, and the null word ends the table. A quoted word in
// the rules must appear here, or building the table aborts.
const KeyWord KeyTab[] = {
    {"access", 600},     {"accounts", 601},    {"admin", 602},      {"auditing", 603},
    {"browser", 604},    {"browse", 604},      {"computer", 605},   {"computers", 605},
    {"config", 606},     {"continue", 607},    {"cont", 607},       {"device", 608},
    {"dev", 608},        {"file", 609},        {"files", 609},      {"group", 610},
    {"groups", 610},     {"help", 611},        {"helpmsg", 612},    {"load", 613},
    {"localgroup", 614}, {"localgroups", 614}, {"logoff", 615},     {"logout", 615},
    {"logon", 616},      {"login", 616},       {"password", 617},   {"pause", 618},
    {"perms", 619},      {"perm", 619},        {"print", 620},      {"save", 621},
    {"send", 622},       {"session", 623},     {"sessions", 623},   {"sess", 623},
    {"share", 624},      {"sid", 625},         {"start", 626},      {"stats", 627},
    {"statistics", 627}, {"status", 628},      {"stop", 629},       {"time", 630},
    {"trust", 631},      {"user", 632},        {"users", 632},      {"version", 633},
    {"vers", 633},       {"ver", 633},         {"view", 634},       {"server", 635},
    {"svr", 635},        {"srv", 635},         {"netrun", 636},     {"runsrv", 636},
    {"runserver", 636},  {"runservr", 636},    {"alerter", 637},    {"netlogon", 638},
    {"replicator", 639}, {"repl", 639},        {"ripl", 640},       {"remoteboot", 640},
    {"rpl", 640},        {"ups", 641},         {"timesource", 642}, {nullptr, 0}};

} // extern "C"

namespace {

// The subcommand rules in table order; the top rule tries them in the order of `trial`.
const char *const RULES[] = {
    "access: 'access' @access_switches ( END ?noswitch ! | IsResourceOZK END ?noswitch !"
    " | IsResourceOZK END /DELETE ?oneswitch ! | IsResourceOZK END /DELETE !"
    " | IsResourceOZK END /TREE ?oneswitch ! | IsResourceOZK END /TRAIL ?oneswitch !"
    " | IsResourceOZK END /ADD ! | IsResourceOZK END /SUCCESS @access_audit_switches !"
    " | IsResourceOZK END /FAILURE ?oneswitch !"
    " | IsResourceOZK IsAccessSetting ?twoswitch ( /TRAIL /ADD ! | /TRAIL /GRANT !"
    " | /TRAIL /CHANGE ! )"
    " | IsResourceOZK IsAccessSetting ?oneswitch ( /ADD ! | /GRANT ! | /CHANGE ! )"
    " | IsResourceOZK IsUsername /REVOKE ?oneswitch ! )",
    "accounts: 'accounts' @accounts_switches ( /SYNCH ?oneswitch ! | /SYNCH RET"
    " | ?noswitch ! | ! )",
    "admin: 'admin' ( ?IsAdminCommand ! | @admin_fs_switches ( END ! | IsComputerName END !"
    " | IsComputerName IsPassword END ! | ! ) )",
    "auditing: 'auditing' @auditing_switches ( END ?noswitch ! | IsRemoteResource END ?noswitch !"
    " | IsRemoteResource IsAuditingSetting ?oneswitch ( /ADD ! | /CHANGE ! )"
    " | IsRemoteResource IsQualifiedUsername /DELETE ?oneswitch ! )",
    "browser: 'browser' @browser_switches END ?noswitch_optional !",
    "computer: 'computer' @computer_switches ( END ! | IsComputerName END /ADD /BACKUP END !"
    " | IsComputerName END /ADD /BACKUP /DOMAIN ! | IsComputerName END /ADD ?oneswitch_optional !"
    " | IsComputerName END /DELETE ?oneswitch_optional ! | IsComputerName END /DELETE ! )",
    "config: 'config' ( END @no_switches ! | 'server' END ?noswitch !"
    " | 'server' END @config_server_switches ! )",
    "continue: 'continue' @no_switches ( IsPrintDest END ! | 'server' END ! | 'netrun' END !"
    " | 'replicator' END ! | 'ripl' END ! | 'print' END ! | ANY END ! )",
    "device: 'device' @device_switches ( END ?noswitch ! | IsDeviceName END ?noswitch !"
    " | IsDeviceName END ?oneswitch ! )",
    "file: 'file' @file_switches ( END ?noswitch ! | IsNumber END ?noswitch !"
    " | IsNumber END /CLOSE ! )",
    "group: 'group' @group_switches ( END ?noswitch ! | IsGroupname END ?noswitch !"
    " | IsGroupname END /DELETE ?oneswitch ! | IsGroupname END /DELETE ! | IsGroupname END /ADD !"
    " | IsGroupname END /COMMENT ?oneswitch !"
    " | IsGroupname IsUsername ?oneswitch ( /ADD ! | /DELETE ! ) )",
    "helpmsg: 'helpmsg' @no_switches IsMsgid END !",
    "help: 'help' @help_switches ( END ?oneswitch ! | END ! | ANY ?oneswitch ! | ANY ! )",
    "load: 'load' ( END ! | ANY ! )",
    "localgroup: 'localgroup' @localgroup_switches ( END ?noswitch_optional !"
    " | IsNtAliasname END ?noswitch_optional ! | IsNtAliasname END /DELETE ?oneswitch_optional !"
    " | IsNtAliasname END /DELETE ! | IsNtAliasname END /ADD !"
    " | IsNtAliasname END /COMMENT ?oneswitch_optional !"
    " | IsNtAliasname IsQualifiedUsername ?oneswitch_optional ( /ADD ! | /DELETE ! ) )",
    "logoff: 'logoff' @no_switches END !",
    "logon: 'logon' @domain_only_switches ( END ! | IsUsernamePrompt END !"
    " | IsUsernamePrompt IsPassword END ! )",
    "password: 'password' @domain_only_switches ( END ?noswitch !"
    " | IsComputerName IsUsername IsPassword IsPassword END ?noswitch !"
    " | IsUsername IsPassword IsPassword END ! )",
    "pause: 'pause' @no_switches ( IsPrintDest END ! | 'server' END ! | 'netrun' END !"
    " | 'replicator' END ! | 'ripl' END ! | 'print' END ! | ANY END ! )",
    "perms: 'perms' @perms_switches ( END ?noswitch ! | IsRemoteResource END ?noswitch !"
    " | IsRemoteResource END ?oneswitch /TAKE !"
    " | IsRemoteResource IsPermsSetting ?oneswitch ( /GRANT ! | /CHANGE ! )"
    " | IsRemoteResource IsQualifiedUsername /REVOKE ?oneswitch ! )",
    "print: 'print' @print_switches ( END ?noswitch ! | IsNumber2 END ?noswitch !"
    " | IsNumber2 END ?oneswitch ( /DELETE ! | /HOLD ! | /RELEASE ! | /FIRST ! | /LAST ! )"
    " | IsDeviceName END ?noswitch ! | IsComputerName END ?noswitch !"
    " | IsComputerName IsNumber2 END ?noswitch !"
    " | IsComputerName IsNumber2 END ?oneswitch ( /DELETE ! | /HOLD ! | /RELEASE ! )"
    " | IsComputerNameShare END ?noswitch ! | IsNetname END ?noswitch ! | IsNetname END ! )",
    "save: 'save' ( END ! | ANY ! )",
    "send: 'send' @send_switches ( /USERS ?oneswitch ! | /DOMAIN ?oneswitch !"
    " | /BROADCAST ?oneswitch ! | IsMsgname ?noswitch ! )",
    "session: 'session' @del_only_switches ( END ?noswitch ! | END /DELETE !"
    " | IsComputerName END ?noswitch ! | IsComputerName END /DELETE ! )",
    "share: 'share' @share_switches ( END ?noswitch ! | ANY /DELETE ?oneswitch ! | ANY /DELETE !"
    " | IsAdminShare END ! | IsAdminShare IsSharePassword END ! | IsAnyShareAssign /PRINT END !"
    " | IsAnyShareAssign /PRINT IsSharePassword END ! | IsShareAssignment END !"
    " | IsShareAssignment IsSharePassword END ! | IsNetname END ?noswitch !"
    " | IsNetname /PRINT END ! | IsNetname /PRINT IsSharePassword END ! | IsNetname END ! )",
    "sid: 'sid' @sid_switches ( /NAME ?oneswitch_optional ! | /NAME !"
    " | /SID ?oneswitch_optional ! | /SID ! )",
    "start: 'start' ( END @no_switches ! | 'server' @start_srv_switches ( END ! | IsMsgname END ! )"
    " | 'netrun' @start_netrun_switches END ! | 'alerter' @start_alerter_switches END !"
    " | 'netlogon' @start_netlogon_switches END ! | 'replicator' @start_repl_switches END !"
    " | 'ripl' @start_ripl_switches END ! | 'ups' @start_ups_switches END !"
    " | 'timesource' @no_switches END ! | ANY END ! )",
    "stats: 'stats' @stats_switches ( END ?noswitch ! | END /CLEAR ! | 'server' END ?noswitch !"
    " | 'server' END /CLEAR ! )",
    "status: 'status' @no_switches END !",
    "stop: 'stop' @no_switches ( 'server' END ! | 'replicator' END ! | 'ripl' END !"
    " | 'netrun' END ! | 'netlogon' END ! | 'alerter' END ! | ANY END ! )",
    "time: 'time' @time_switches ( IsComputerName END /SET ?oneswitch !"
    " | IsComputerName END ?noswitch ! | END /DOMAIN /SET ! | END /DOMAIN ! | END /SET ! | END ! )",
    "trust: 'trust' @trust_switches ( IsDomainname END ( /ALLOW ! | /ADD ! | /DISALLOW !"
    " | /DELETE END ! ) | IsDomainname IsPassword END ( /ALLOW ! | /ADD ! ) | END ?noswitch !"
    " | END /DOMAIN ! )",
    "user: 'user' @user_switches ( END ?noswitch ! | IsUsername END ?noswitch !"
    " | IsUsername END /DELETE ?oneswitch ! | IsUsername END /DELETE ! | IsUsername END /ADD !"
    " | IsUsername END ! | IsUsername IsPassword END /DELETE ! | IsUsername IsPassword END /ADD !"
    " | IsUsername IsPassword END ! )",
    "version: 'version' @no_switches END !",
    "view: 'view' @no_switches ( END ! | IsComputerName END ! )",
    "anyword: ANY ( /HELP ! | /help ! | /Help ! | /? ! | ! )",
    "endrule: END @user_fs_switches !",
};

// The order of trial of the top rule.
const char *const TRIAL[] = {
    "endrule",  "access", "accounts", "admin", "auditing", "browser", "computer", "config",
    "continue", "device", "file",     "group", "help",     "helpmsg", "load",     "localgroup",
    "logon",    "logoff", "password", "pause", "perms",    "print",   "save",     "send",
    "session",  "share",  "sid",      "start", "stats",    "status",  "stop",     "time",
    "trust",    "user",   "version",  "view",  "anyword"};

// The token classes in table order (their COND entries follow the subcommands' conditions);
// IsNumber2 is the second class of the same predicate.
const char *const CLASSES[] = {"IsComputerName",
                               "IsComputerNameShare",
                               "IsDeviceName",
                               "IsResource",
                               "IsResourceOZK",
                               "IsAccessSetting",
                               "IsPathname",
                               "IsPathnameOZK",
                               "IsPathnameOrUNC",
                               "IsPathnameOrUNCOZK",
                               "IsNumber",
                               "IsNumber2",
                               "IsNetname",
                               "IsMsgid",
                               "IsUsername",
                               "IsUsernamePrompt",
                               "IsMsgname",
                               "IsPassword",
                               "IsSharePassword",
                               "IsShareAssignment",
                               "IsAnyShareAssign",
                               "IsAdminShare",
                               "IsPrintDest",
                               "IsGroupname",
                               "IsDomainname",
                               "IsNtAliasname",
                               "IsQualifiedUsername",
                               "IsPermsSetting",
                               "IsRemoteResource",
                               "IsAuditingSetting"};

// types[i] and values[i] form one table entry. What the value means depends on the type: a target
// entry for ALT and CALL, a token, a switch index, or a condition or action number. Targets are
// stored in 16 bits, so the table must stay below 32768 entries. conds[k] is the name of condition
// k.
struct Built {
    std::vector<signed char> types;
    std::vector<int16_t> values;
    std::vector<std::string> conds;
    int actions = 0;
};

// Runs while the table is built, so a misspelt keyword in a rule aborts at the first use of the
// grammar, whatever command was typed.
int keyword_token(const std::string &w) {
    for (const KeyWord *k = KeyTab; k->word; ++k)
        if (strcasecmp(k->word, w.c_str()) == 0)
            return k->token;
    fprintf(stderr, "net grammar: unknown keyword %s\n", w.c_str());
    abort();
}

int switch_index(const std::string &w) {
    for (int i = 0; i < 32; ++i)
        if (w == xxswitch[i])
            return i;
    fprintf(stderr, "net grammar: unknown switch %s\n", w.c_str());
    abort();
}

// A small recursive-descent compiler. rule splits the text into words, and alts and seq call each
// other over them through the shared cursor pos. Calls may name rules that come later, so they are
// emitted with target 0 and noted in calls; build fills them in at the end.
struct Builder {
    Built &b;
    std::map<std::string, std::vector<size_t>> calls; // rule name -> CALL entries to patch
    std::vector<std::string> words;
    size_t pos = 0;

    // Returns the index of the new entry, so that callers can fill in its value once the target is
    // known.
    size_t emit(int type, int value) {
        b.types.push_back((signed char)type);
        b.values.push_back((int16_t)value);
        return b.types.size() - 1;
    }

    void call(const std::string &rule) { calls[rule].push_back(emit(XX_CALL, 0)); }

    // Each use gets a number of its own, even when the name repeats, so the two uses of ?noswitch
    // in one rule are different conditions to xxcondition. Adding a check to a rule shifts the
    // numbers of all later ones.
    void cond(const std::string &name) {
        b.conds.push_back(name);
        emit(XX_COND, (int)b.conds.size() - 1);
    }

    // One alternative: items up to "|" or ")".
    void seq() {
        // Stops in front of "|" or ")" without consuming it; alts or the enclosing group deals
        // with that word.
        while (pos < words.size() && words[pos] != "|" && words[pos] != ")") {
            const std::string &w = words[pos++];
            if (w == "(") {
                alts();
                if (pos >= words.size() || words[pos] != ")")
                    abort();
                ++pos;
            } else if (w == "END") {
                // -1 is the token the lexer gives once the words have run out.
                emit(XX_TOKEN, -1);
            } else if (w == "ANY") {
                call("ANY");
            } else if (w == "!") {
                // Two entries, the action and then a RETURN, so nothing after the action in that
                // rule can fail.
                emit(XX_ACTION, b.actions++);
                emit(XX_RETURN, 0);
            } else if (w == "RET") {
                emit(XX_RETURN, 0);
            } else if (w[0] == '\'') {
                // Removes the two quotes before the lookup: 'access' becomes access and then token
                // 600.
                emit(XX_TOKEN, keyword_token(w.substr(1, w.size() - 2)));
            } else if (w[0] == '/') {
                emit(XX_SWITCH, switch_index(w));
            } else if (w[0] == '@') {
                // "@file_switches" becomes the condition "ValidateSwitches:file_switches", which
                // carries the switch table's name in the condition's name.
                cond("ValidateSwitches:" + w.substr(1));
            } else if (w[0] == '?') {
                cond(w.substr(1));
            } else if (w.compare(0, 2, "Is") == 0) {
                call(w);
            } else {
                fprintf(stderr, "net grammar: unknown item %s\n", w.c_str());
                abort();
            }
        }
    }

    // Emits an ALT in front of each alternative but the last, holding the entry where the next one
    // starts. For "'load' ( END ! | ANY ! )" starting at s: keyword s, ALT s+1 pointing to s+5,
    // END s+2, action s+3, RETURN s+4, CALL s+5. No jump over the later alternatives is emitted,
    // so each alternative has to end in ! or RET, or in a group that does; otherwise it would run
    // on into the next one.
    void alts() {
        for (;;) {
            // Peek: is another alternative after this one?
            size_t save = pos, depth = 0;
            bool more = false;
            // Nested groups are skipped by depth: a "|" counts only at depth 0, and a ")" at depth
            // 0 closes the group being compiled, where the search ends.
            for (size_t i = pos; i < words.size(); ++i) {
                if (words[i] == "(")
                    ++depth;
                else if (words[i] == ")") {
                    if (depth == 0)
                        break;
                    --depth;
                } else if (words[i] == "|" && depth == 0) {
                    more = true;
                    break;
                }
            }
            pos = save;
            // The last alternative gets no ALT, so its failure goes back to an earlier choice or
            // out of the rule. The 0 is a placeholder that is never used as an index.
            size_t alt = more ? emit(XX_ALT, 0) : 0;
            seq();
            if (!more)
                return;
            // The alternative has been emitted by now, so the next free entry is where the
            // following one will begin.
            b.values[alt] = (int16_t)b.types.size();
            ++pos; // "|"
        }
    }

    // Compiles one line of RULES. The start is recorded before anything is emitted, since it is
    // the entry that calls will jump to. The whole body is treated as a group, so a rule may have
    // alternatives at its top level too.
    void rule(const char *text, std::map<std::string, size_t> &starts) {
        std::istringstream in(text);
        std::string name;
        in >> name;
        name.pop_back(); // the ":"
        words.clear();
        for (std::string w; in >> w;)
            words.push_back(w);
        pos = 0;
        starts[name] = b.types.size();
        alts();
    }
};

// Lays out the table as top rule, subcommand rules, word classes and ANY, then resolves the calls.
// The order fixes the condition numbers: those of the rules come first, then one per class.
Built build() {
    Built b;
    Builder g{b, {}, {}, 0};
    std::map<std::string, size_t> starts;
    // Entry 0: the top rule, a chain of alternatives that each call one subcommand rule.
    size_t n = sizeof TRIAL / sizeof TRIAL[0];
    // Three entries per name (ALT, CALL, RETURN), and two for the last, which has no ALT. With 37
    // names the top rule fills entries 0 to 109, and the access rule starts at 110.
    for (size_t i = 0; i < n; ++i) {
        size_t alt = i + 1 < n ? g.emit(XX_ALT, 0) : 0;
        g.call(TRIAL[i]);
        g.emit(XX_RETURN, 0);
        if (i + 1 < n)
            b.values[alt] = (int16_t)b.types.size();
    }
    for (const char *r : RULES)
        g.rule(r, starts);
    // A class takes one word first and then tests it, because the predicate reads the word from
    // the slot that ANY has just filled. If the predicate refuses, the class fails and the
    // caller's backtracking gives the word back.
    for (const char *c : CLASSES) {
        starts[c] = b.types.size();
        g.emit(XX_ANY, 0);
        std::string pred = c;
        // The second number class calls the same predicate but has its own rule and its own
        // condition number.
        if (pred == "IsNumber2")
            pred = "IsNumber";
        g.cond(pred);
        g.emit(XX_RETURN, 0);
    }
    starts["ANY"] = b.types.size();
    g.emit(XX_ANY, 0);
    g.emit(XX_RETURN, 0);
    // All starts are known at this point, so each noted CALL can be given its target. A name with
    // neither a rule nor a class aborts.
    for (auto &[name, entries] : g.calls) {
        auto it = starts.find(name);
        if (it == starts.end()) {
            fprintf(stderr, "net grammar: no rule %s\n", name.c_str());
            abort();
        }
        for (size_t e : entries)
            b.values[e] = (int16_t)it->second;
    }
    return b;
}

// Built on the first call and constant afterwards, so the pointers that ensure_table and
// xx_cond_name hand out stay valid.
const Built &grammar() {
    static const Built b = build();
    return b;
}

// Engine state.
TokRec Tokstack[XX_NTOKENS];
// Tokptr is the word being looked at and Tokmax the furthest word lexed so far. Words up to Tokmax
// stay in Tokstack, so after backtracking they are read from there and not lexed a second time.
int Tokptr, Tokmax;
// Copies of the current word's token and text; set_current has to run after each change of Tokptr,
// or the engine would match against the old word.
int XXtoken;
char *XXnode;
// Holds the values matched so far. Each running rule owns the slots from its own base upwards, and
// a called rule starts at its caller's first free slot.
char *S_frstack[XX_NSLOTS];
// One open choice: the table entry to continue at, and the slot and word position to go back to.
struct OrRec {
    int alt;
    int slot;
    int tok;
};
OrRec S_orstack[XX_NORS];

const signed char *own_types;
const int16_t *own_values;
int own_size;

// Installs the built-in table only if none is active, so a table set through xx_use_table is left
// alone.
void ensure_table() {
    if (!XXtype) {
        const Built &b = grammar();
        own_types = b.types.data();
        own_values = b.values.data();
        own_size = (int)b.types.size();
        XXtype = own_types;
        XXvalues = own_values;
        XXsize = own_size;
    }
}

void set_current() {
    XXtoken = Tokstack[Tokptr].token;
    XXnode = Tokstack[Tokptr].node;
}

} // namespace

extern "C" {

// The table the engine walks; null until ensure_table or xx_use_table sets it.
const signed char *XXtype;
const int16_t *XXvalues;
int XXsize;

// Keeps the pointers without copying, so the caller's arrays must outlive their use. A null types
// goes back to the built-in table. The condition and action queries below describe the built-in
// grammar whichever table is active.
void xx_use_table(const signed char *types, const int16_t *values, int size) {
    if (!types) {
        XXtype = nullptr;
        ensure_table();
        return;
    }
    XXtype = types;
    XXvalues = values;
    XXsize = size;
}

int xx_ncond(void) {
    return (int)grammar().conds.size();
}

int xx_naction(void) {
    return grammar().actions;
}

// Gives null for a number out of range. The text belongs to the static grammar and must not be
// freed.
const char *xx_cond_name(int k) {
    const Built &b = grammar();
    return k >= 0 && k < (int)b.conds.size() ? b.conds[(size_t)k].c_str() : nullptr;
}

// Hands out the next word of ArgList: a keyword's token, -2 for any other word, or -1 at the end.
// The position outlives the call, and a non-zero Recursive sends it back to the first word once
// and is then cleared. node points into ArgList and is not a copy.
int lexor(TokRec *rec) {
    static int index = 0;
    if (Recursive) {
        index = 0;
        Recursive = 0;
    }
    rec->node = ArgList ? ArgList[index] : nullptr;
    // The position is not advanced at the end, so further calls keep returning -1 and do not read
    // past the terminator.
    if (!rec->node) {
        rec->token = -1;
        return -1;
    }
    ++index;
    rec->token = -2;
    for (const KeyWord *k = KeyTab; k->word; ++k)
        if (strcasecmp(k->word, rec->node) == 0) {
            rec->token = k->token;
            break;
        }
    return rec->token;
}

// Shared exit for every limit of the engine, and also for a table index or entry type it does not
// know. Callers write to the stacks right after their limit test, so they rely on this not
// returning.
void xxovfl(void) {
    fputs("PANIC: expression too complex, please simplify;", stderr);
    fflush(stderr);
    OZKNetExit(2);
}

// Loads the first word, and has to run before xx_parser, which matches against the current word at
// once. It does not rewind the lexer; that takes Recursive.
void xxinit(void) {
    ensure_table();
    Tokptr = Tokmax = 0;
    lexor(&Tokstack[0]);
    set_current();
}

int xxnext(void) {
    if (Tokptr + 1 >= XX_NTOKENS)
        xxovfl();
    ++Tokptr;
    // After backtracking, Tokptr may be below Tokmax; the word is then already on the stack.
    // Lexing again here would swallow a new word and put it in the wrong place.
    if (Tokptr > Tokmax) {
        lexor(&Tokstack[Tokptr]);
        Tokmax = Tokptr;
    }
    set_current();
    return 1;
}

// Runs the rule at entry a, with p0 and f0 as the bases of its choices and slots. The result is
// the value in its first slot, or null when no alternative is left, which makes the CALL in the
// calling rule fail. The choices of a called rule are dropped when it returns, because the
// caller's p has not moved: a rule that has succeeded is not entered again for another
// alternative.
char *xx_parser(int a, int p0, int f0) {
    ensure_table();
    int p = p0, f = f0;
    if (f0 >= XX_NSLOTS)
        xxovfl();
    // A non-null start value, so that a rule which returns before it has filled its first slot
    // does not look like a failure.
    S_frstack[f0] = (char *)1;
    for (;;) {
        bool fail = false;
        if (a < 0 || a >= XXsize)
            xxovfl();
        int v = XXvalues[a];
        switch (XXtype[a]) {
        case XX_ALT:
            // A shortcut: if the alternative starts with a token that is not the current word, go
            // straight to the next one without saving a choice. In "( END ! | ANY ! )" with a word
            // left, the token is not -1, so the END branch is never entered.
            if (a + 1 < XXsize && XXtype[a + 1] == XX_TOKEN && XXvalues[a + 1] != XXtoken) {
                a = v;
                continue;
            }
            if (p >= XX_NORS - 1)
                xxovfl();
            // Saves the state before the alternative consumes anything, so that a later failure
            // can start the next one from the same word and slot.
            S_orstack[p++] = {v, f, Tokptr};
            ++a;
            break;
        case XX_CALL: {
            if (f > XX_NSLOTS - 2)
                xxovfl();
            // The called rule uses slots from f upwards; on return they collapse into slot f,
            // which gets the rule's value. Whatever a class did, its caller sees a single word.
            char *r = xx_parser(v, p, f);
            S_frstack[f] = r;
            if (!r)
                fail = true;
            else {
                ++f;
                ++a;
            }
            break;
        }
        case XX_TOKEN:
            if (f > XX_NSLOTS - 1)
                xxovfl();
            // Stored before the test, but f moves only on a match, so after a failure the slot is
            // simply written again.
            S_frstack[f] = XXnode;
            if (v != XXtoken)
                fail = true;
            else {
                xxnext();
                ++f;
                ++a;
            }
            break;
        case XX_ANY:
            if (f > XX_NSLOTS - 1)
                xxovfl();
            S_frstack[f] = XXnode;
            // Just the end of the words is refused. Keywords count as ordinary words here, so a
            // class such as IsUsername can be offered "print".
            if (XXtoken == -1)
                fail = true;
            else {
                xxnext();
                ++f;
                ++a;
            }
            break;
        case XX_COND:
            // Conditions and actions get the slots from the rule's base: in "'user' IsUsername",
            // index 0 is the keyword and index 1 the name. A condition takes up neither a word nor
            // a slot.
            if (!xxcondition(v, &S_frstack[f0]))
                fail = true;
            else
                ++a;
            break;
        case XX_ACTION:
            // Runs at once, not at the end of the parse, and backtracking does not undo it. The
            // built-in grammar therefore places a RETURN directly behind each action.
            xxaction(v, &S_frstack[f0]);
            ++a;
            break;
        case XX_RETURN:
            return S_frstack[f0];
        case XX_SWITCH:
            // Switches are looked up by name and not taken from the words, so their order on the
            // command line does not matter and they fill no slot. The range test protects xxswitch
            // from the values of a table set from outside.
            if (v < 0 || v >= 32 || !CheckSwitch(xxswitch[v]))
                fail = true;
            else
                ++a;
            break;
        default:
            xxovfl();
        }
        if (!fail)
            continue;
        // Choices below p0 belong to the calling rules. Returning null lets the caller's own CALL
        // fail, and the caller then pops its choice.
        if (p == p0)
            return nullptr;
        // Goes back to the latest open choice. For "user bob", if ?noswitch fails after bob and
        // END have matched, the word position returns to 1 and the slot to the one after 'user',
        // and the next alternative tests bob afresh. Tokmax stays, since the words are already
        // lexed.
        OrRec r = S_orstack[--p];
        Tokptr = r.tok;
        set_current();
        f = r.slot;
        a = r.alt;
    }
}

} // extern "C"
