// The previous release's keyword table: the 15 sections of the current table in its order. Keys
// both releases know keep their current ranges and defaults, except the values that release gave
// differently, and sit at their places in the current table, so that the key ids the core
// library reads for itself (trace, message and time-out keys) name the same keys here; a key of
// the current table that the previous one lacks leaves an "Obsolete" entry with its current
// default in its place. Keys only the previous release knew have no range and no default unless
// it gave one.
#include "oldtable.h"

namespace {

// A row reads name, lowest value, highest value, default: for maxclients, 0 is refused and an
// unset keyword reads as 100. Rows of -1, -1, -1 have no range, and -d prints their default as -1.
// Key ids depend on a row's place, so inserting or removing a row changes what the ids after it
// mean.
const IniIntDef server_ints[] = {
    {"maxclients", 1, 100, 100}, {"accessalert", -1, -1, -1}, {"autodisconnect", -1, -1, -1},
    {"erroralert", -1, -1, -1},  {"logonalert", -1, -1, -1},  {"maxauditlog", -1, -1, -1},
    {"maxerrlog", -1, -1, -1},   {"srvannounce", -1, -1, -1}, {"enablesoftcompat", -1, -1, -1},
};
// The number in a string row is the least length a value may have, and the text after it is the
// default. srvservices therefore refuses an empty value, while srvcomment allows one. A nullptr
// default and "" are both printed as empty text. The Obsolete rows, the trailing ones too, are
// real entries that take up places.
const IniStrDef server_strs[] = {
    {"srvservices", 1, "alerter,netlogon,browser"},
    {"listenname", 0, nullptr},
    {"Obsolete", 0, "LanmanNT"}, // ProductType's place
    {"alertnames", 0, nullptr},
    {"srvcomment", 0, "Quorvane Server"},
    {"srvhidden", 0, nullptr},
    {"userpath", 0, "/home/lanman"},
    {"enable_soft_file_ext", 0, "bat,com,exe,dll,cmd"},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
};
const IniStrDef workstation_strs[] = {
    {"domain", 1, "domain"},
    {"Obsolete", 0, nullptr},
};
// Both keys take numbers from 0 to 60002: minuid=500 is accepted and minuid=70000 is refused.
// Unset, they give the span 30001 to 60002.
const IniIntDef uidrules_ints[] = {
    {"minuid", 0, 60002, 30001},
    {"maxuid", 0, 60002, 60002},
};
// usrcomment must have at least four characters: "abc" is refused and "abcd" passes. exclude is a
// string here, so its "0-100" is text and not a lowest and highest value.
const IniStrDef uidrules_strs[] = {
    {"forceunique", 0, nullptr},
    {"exclude", 0, "0-100"},
    {"usrcomment", 4, "Quorvane Server for UNIX user"},
};
// pulse also occurs in the replicator rows. That is no clash, because a key is looked up by
// section and name together.
const IniIntDef netlogon_ints[] = {
    {"pulse", -1, -1, -1},      {"randomize", -1, -1, -1},  {"ssipasswdage", -1, -1, -1},
    {"logonquery", -1, -1, -1}, {"querydelay", -1, -1, -1}, {"relogondelay", -1, -1, -1},
    {"maxquery", -1, -1, -1},   {"maxsrvsess", -1, -1, -1}, {"maxclisess", -1, -1, -1},
};
const IniStrDef netlogon_strs[] = {
    {"scripts", 0, nullptr},  {"update", 0, nullptr},   {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr}, {"Obsolete", 0, nullptr},
};
// A highest value of -1 beside a real lowest value means no upper limit, as with maxfilesize from
// 100 up. The Obsolete rows keep a range and a default, so a read by id still finds, for example,
// 512 in the place of smbdumpmax. dirperms and fileperms are C octal constants, 509 and 1460 in
// decimal; without the leading 0 they would be different modes. They are printed in octal again
// because their names end in "perms".
const IniIntDef ozkserver_ints[] = {
    {"getapipe", 1, 1000, 10},       {"debugsize", 1, -1, 1024},
    {"stacksize", 12000, -1, 20000}, {"maxfilesize", 100, -1, 20000},
    {"maldebugmin", 1, -1, 2},       {"malmaxptrs", 10, -1, 500},
    {"malmaxspots", 100, -1, 200},   {"malcheck", 0, 4, 0},
    {"netmsgwait", 0, -1, 300},      {"clispooltime", 0, -1, 20},
    {"country", 0, -1, 1},           {"listenqlen", 1, -1, 3},
    {"Obsolete", 1, -1, 1024},       {"reserved1", 1, 30, 0},
    {"Obsolete", 0, -1, 0},    // timex's place
    {"Obsolete", 48, -1, 512}, // smbdumpmax's place
    {"Obsolete", 0, 5, 0},     // LMCompatibilityLevel's place
    {"Obsolete", 0, 65535, 0}, // protocol's place
    {"qsched", -1, -1, -1},          {"relmajor", -1, -1, -1},
    {"relminor", -1, -1, -1},        {"uxclosecount", -1, -1, -1},
    {"dirperms", -1, -1, 0775},      {"fileperms", -1, -1, 02664},
    {"locknap", -1, -1, -1},         {"gcbuffer", -1, -1, -1},
    {"ipctries", -1, -1, -1},        {"minvcperproc", -1, -1, -1},
    {"ustructs", -1, -1, -1},        {"maxlocknap", -1, -1, -1},
    {"hashsize", -1, -1, -1},        {"nonexistusers", -1, -1, -1},
    {"nosendtime", -1, -1, -1},      {"maxvcperproc", -1, -1, -1},
    {"rdatrend", -1, -1, -1},        {"maxmsgsize", -1, -1, -1},
    {"minsmbworkers", -1, -1, -1},   {"sparesrvtime", -1, -1, -1},
    {"grpupdate", -1, -1, -1},       {"qnamelen", -1, -1, -1},
    {"maxsvcwait", -1, -1, -1},      {"feabufsize", -1, -1, -1},
    {"mailslothold", -1, -1, -1},    {"auditretention", -1, -1, -1},
    {"errorretention", -1, -1, -1},  {"maxapplog", -1, -1, -1},
    {"appretention", -1, -1, -1},    {"oplocktimeout", -1, -1, -1},
    {"maxrawsize", -1, -1, -1},      {"cntsharecache", -1, -1, -1},
    {"cntsharereads", -1, -1, -1},   {"maxdirbufsize", -1, -1, -1},
    {"unixdirchk", -1, -1, -1},      {"maxvcs", -1, -1, -1},
};
// Without the Obsolete row in blobdebug's place, malskiplist and the rows after it would move up
// by one and answer to the wrong ids. A default may be shorter than the required length:
// nethelpfile needs one character when set but starts empty. The doubled backslashes in
// anncmailslot are C escapes for single ones. The vcdistribution text is two joined literals, and
// the blank that ends the first keeps 350,10,50 apart from 500,10,60.
const IniStrDef ozkserver_strs[] = {
    {"mapaclblob", 1, "yes"},
    {"listennamechk", 1, "yes"},
    {"mapsamblob", 1, "yes"},
    {"maplsablob", 1, "yes"},
    {"mapregistryblob", 1, "yes"},
    {"prebinduxredir", 1, "yes"},
    {"mapchangelogblob", 1, "yes"},
    {"anncmailslot", 1, "\\\\*\\MAILSLOT\\LANMAN"},
    {"debug", 1, "no"},
    {"debugdir", 0, nullptr},
    {"debugpat", 1, "*"},
    {"network", 1, "/dev/nb,/dev/nb-dg,0,/dev/nb"},
    {"nethelpfile", 1, ""},
    {"Obsolete", 1, "no"}, // blobdebug's place
    {"malskiplist", 1, "attr.c,inplace.c"},
    {"debugsignal", 1, "yes"},
    {"listenextension", 0, ""},
    {"srvstathelpfile", 1, "/dev/null"},
    {"lptmpdir", 1, nullptr},
    {"lmaddonpath", 1, "/var/opt/lanman/addon/lmaddon"},
    {"netaddonpath", 1, "/var/opt/lanman/addon/networks"},
    {"msgforward", 1, "no"},
    {"Obsolete", 1, "en_US.UTF-8"}, // lang's place
    {"mapshareblob", 1, "yes"},
    {"nativeos", 1, nullptr},
    {"nativelm", 1, "Quorvane Server 4.0 for UNIX Systems"},
    {"secsources", 1, "LSA;Security;Security Accounts Manager;Spooler"},
    {"syssources", 1, "ALERTER;BROWSER;EVENTLOG;NETLOGON;PRINT;SERVER;WORKSTATION"},
    {"appsources", 1, "Replicator"},
    {"microdebug", 1, "no"},
    {"smbdebug", 0, nullptr},
    {"Obsolete", 1, "no"},
    {"reserved2", 1, nullptr},
    {"Obsolete", 1, "/var/opt/lanman/shares/qvu/system32"},             // dll_dir's place
    {"Obsolete", 1, "netmsg.dll,kernel32.dll,localspl.dll,qvumsg.dll"}, // lmgetmsg_path's place
    {"Obsolete", 1, "no"},                                              // cpipgroup's place
    {"Obsolete", 4, nullptr},                                           // uxredirtrustpw's place
    {"adminpath", 0, "/var/opt/lanman/bin:/bin:/usr/bin"},
    {"unixlocks", 0, nullptr},
    {"msgheader", 0, nullptr},
    {"useoplock", 0, nullptr},
    {"spipe", 0, "/dev/spx"},
    {"cpipname", 0, "/var/opt/lanman/.ctrlpipe"},
    {"msdirname", 0, "/var/opt/lanman/mailslot"},
    {"ozksrv", 0, "/var/opt/lanman/bin/ozk.srv"},
    {"byemessage", 0, nullptr},
    {"startscript", 0, "/var/opt/lanman/bin/ozkstart"},
    {"controllock", 0, "/var/opt/lanman/.LCK.ctrl"},
    {"packageid", 0, nullptr},
    {"sharefile", 0, "/var/opt/lanman/sharefile"},
    {"accessfile", 0, "/var/opt/lanman/datafiles/accounts.ozk"},
    {"ozkmsgfile", 0, nullptr},
    {"svcinit", 0, nullptr},
    {"svcscript", 0, "/var/opt/lanman/bin/ozksvc"},
    {"userremark", 0, nullptr},
    {"keepadmshares", 0, nullptr},
    {"passmgmt", 0, nullptr},
    {"newusershell", 0, nullptr},
    {"stoponcore", 0, nullptr},
    {"sbstelladmin", 0, nullptr},
    {"sbstelluser", 0, nullptr},
    {"spareserver", 0, nullptr},
    {"nfslocks", 0, nullptr},
    {"remoteboot", 0, nullptr},
    {"vcdistribution", 0,
     "1,2,12 20,2,20 35,2,24 50,3,28 85,4,28 100,5,32 130,6,36 180,8,42 250,9,44 350,10,50 "
     "500,10,60 750,10,80 1000,10,101"},
    {"adminuserid", 0, "ozkadmin"},
    {"admingroupid", 0, "DOS----"},
    {"memorymap", 0, nullptr},
    {"groupadd", 0, nullptr},
    {"groupdel", 0, nullptr},
    {"coreok", 0, nullptr},
    {"nethmsgfile", 0, nullptr},
    {"ozktimesource", 0, nullptr},
    {"schedlogfilename", 0, "/var/opt/lanman/datafiles/sched.log"},
    {"aclfile", 0, "/var/opt/lanman/datafiles/acl"},
    {"lsafile", 0, "/var/opt/lanman/datafiles/lsa"},
    {"samdir", 0, "/var/opt/lanman/domains"},
    {"eafileprefix", 0, ".EA@"},
    {"sharemkdir", 0, nullptr},
    {"createunixuser", 0, nullptr},
    {"synchomedir", 0, nullptr},
    {"ignoresigpwr", 0, nullptr},
    {"syncaclfile", 0, nullptr},
    {"fileflush", 0, nullptr},
    {"forcediracl", 0, nullptr},
    {"forcefileacl", 0, nullptr},
    {"locale", 0, "en_US"},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
    {"Obsolete", 0, nullptr},
};
const IniIntDef ups_ints[] = {
    {"powertime", -1, -1, -1},
};
// The two literals join into one line of text; the blank after "further" keeps the words apart.
// poweraddr has no default and prints as empty.
const IniStrDef ups_strs[] = {
    {"powermessage", 0,
     "The server has suffered a power failure. Please contact your administrator for further "
     "instructions."},
    {"poweraddr", 0, nullptr},
};
const IniIntDef replicator_ints[] = {
    {"guardtime", -1, -1, -1},
    {"interval", -1, -1, -1},
    {"pulse", -1, -1, -1},
    {"random", -1, -1, -1},
};
// repl_dirowner and repl_fileowner have a default, but the two matching group keys have none and
// print as empty until they are set.
const IniStrDef replicator_strs[] = {
    {"exportpath", 0, "/var/opt/lanman/shares/qvu/repl/export"},
    {"importpath", 0, "/var/opt/lanman/shares/qvu/repl/import"},
    {"logon", 0, "LocalSystem"},
    {"password", 0, nullptr},
    {"replicate", 0, nullptr},
    {"tryuser", 0, nullptr},
    {"exportlist", 0, nullptr},
    {"importlist", 0, nullptr},
    {"repl_dirowner", 0, "ozkadmin"},
    {"repl_fileowner", 0, "ozkadmin"},
    {"repl_dirgroup", 0, nullptr},
    {"repl_filegroup", 0, nullptr},
};
const IniIntDef remoteboot_ints[] = {
    {"maxthreads", 1, 100, 10},
};
// rpl1 to rpl12 have no default, yet a value given for one must not be empty. The -p listing
// doesn't follow the order of these rows: byte order puts rpl10, rpl11 and rpl12 between rpl1 and
// rpl2.
const IniStrDef remoteboot_strs[] = {
    {"rpl1", 1, nullptr},          {"rpl2", 1, nullptr},     {"rpl3", 1, nullptr},
    {"rpl4", 1, nullptr},          {"rpl5", 1, nullptr},     {"rpl6", 1, nullptr},
    {"rpl7", 1, nullptr},          {"rpl8", 1, nullptr},     {"rpl9", 1, nullptr},
    {"rpl10", 1, nullptr},         {"rpl11", 1, nullptr},    {"rpl12", 1, nullptr},
    {"rpldir", 1, "rpl"},          {"rplchecksum", 1, "no"}, {"rplfiles", 1, "RPLFILES"},
    {"forcedefaultboot", 1, "no"}, {"rpllogonkbd", 1, ""},   {"binfiles", 1, ""},
    {"tmpfiles", 1, ""},
};
const IniIntDef fsi_ints[] = {
    {"maxfstypes", -1, -1, -1},
};
// Rows with 0 may be set to empty text and rows with 1 may not: fsaddonpath, fslibpath and
// fslibname need a value, while fsmap may be emptied.
const IniStrDef fsi_strs[] = {
    {"fsaddonpath", 1, "/var/opt/lanman/addon/fsaddon"},
    {"remotemounts", 0, "nfs"},
    {"fsmap", 0, "unknown:s5,nfs:nfs,sfs:vxfs,cdfs:vxfs"},
    {"fslibpath", 1, "/usr/lib/fs"},
    {"fslibname", 1, "lmfsiops.so"},
    {"fsnosupport", 0, "s5"},
    {"closeinodecnt", 0, nullptr},
    {"ufsid", 0, nullptr},
    {"nfsroot", 0, nullptr},
    {"ntfs", 0, nullptr},
    {"Obsolete", 0, nullptr},
};
const IniIntDef psi_ints[] = {
    {"maxspoolers", -1, -1, -1},
};
const IniStrDef psi_strs[] = {
    {"psaddonpath", 1, "/var/opt/lanman/addon/psaddon"},
};
// An ordinary keyword with no least length: a lan_manager line in lanman.old takes the place of
// this text for -g, while -d still prints it.
const IniStrDef version_strs[] = {
    {"lan_manager", 0, "4.0.3 - Thu Oct 21 01:36:35 PDT 2004"},
};
// The key is a service name as srvservices lists it, and the value names its program. server and
// timesource share ozk.ctrl, so a program name does not always lead to a single key. An empty text
// means that the service has no program by default. Since afp fills the place of wins, the name
// wins is unknown with this table.
const IniStrDef services_strs[] = {
    {"server", 1, "ozk.ctrl"},
    {"alerter", 1, "ozk.alerter"},
    {"netlogon", 1, "ozk.dmn"},
    {"netrun", 1, "ozk.netrun"},
    {"remoteaccess", 1, ""},
    {"remoteboot", 1, ""},
    {"replicator", 1, "ozk.repl"},
    {"sqlserver", 1, ""},
    {"timesource", 0, "ozk.ctrl"}, // in the place of Obsolete
    {"browser", 1, "ozk.browser"},
    {"ups", 1, ""},
    {"nvalert", 1, "ozk.nvalert"},
    {"snmp", 1, ""},
    {"novell", 1, ""},
    {"afp", 0, nullptr}, // in the place of wins
};
// numworkbufs takes 4 to 26 and sizworkbuf 1024 to 16384, while maxnames and maxsessions start at
// 0 and have no upper limit. This autodisconnect is separate from the key of that name in server,
// which has no range.
const IniIntDef remoteaccess_ints[] = {
    {"authenticatetime", 20, 600, 120},
    {"authenticateretries", 0, 10, 2},
    {"numworkbufs", 4, 26, 12},
    {"sizworkbuf", 1024, 16384, 4400},
    {"autodisconnect", 0, 1000, 20},
    {"callbacktime", 2, 12, 3},
    {"multicastforwardrate", -1, 32767, 5},
    {"maxnames", 0, -1, 12},
    {"maxsessions", 0, -1, 20},
};
// The least lengths just let the short defaults through: "no" has exactly the two characters
// enablebroadcast asks for, and "net1" exactly the four of raslannets.
const IniStrDef remoteaccess_strs[] = {
    {"raslannets", 4, "net1"},
    {"audit", 2, "authentications"},
    {"remotelisten", 3, "messages"},
    {"enablebroadcast", 2, "no"},
};
const IniIntDef netrun_ints[] = {
    {"maxruns", -1, -1, -1},
};
const IniStrDef netrun_strs[] = {
    {"runpath", 0, nullptr},
};
// The listing shows these three as -1 whatever lanman.old holds, since -p prints defaults.
const IniIntDef browser_ints[] = {
    {"masterupdate", -1, -1, -1},
    {"backupupdate", -1, -1, -1},
    {"backuprecovery", -1, -1, -1},
};
const IniStrDef browser_strs[] = {
    {"lmannounce", 0, nullptr},
    {"morelog", 0, nullptr},
};

// Takes the count from the array's type, so it must be given the array itself; a pointer would
// compile and give a wrong count. The cast turns the size_t result into an int.
#define N(a) (int)(sizeof(a) / sizeof((a)[0]))
// Expands to two initialisers, the array and its length, so a row added above is counted without
// further edits.
#define INTS(a) a, N(a)
#define STRS(a) a, N(a)

} // namespace

// The order of sections matters as much as that of rows: the ids depend on it, and -p prints in
// it. Sections without integer keys pass nullptr and a count of 0. The arrays have static storage,
// so the pointers kept here stay valid for the whole run.
const IniSectionDef old_table[] = {
    {"server", INTS(server_ints), STRS(server_strs)},
    {"workstation", nullptr, 0, STRS(workstation_strs)},
    {"uidrules", INTS(uidrules_ints), STRS(uidrules_strs)},
    {"netlogon", INTS(netlogon_ints), STRS(netlogon_strs)},
    {"ozkserver", INTS(ozkserver_ints), STRS(ozkserver_strs)},
    {"ups", INTS(ups_ints), STRS(ups_strs)},
    {"replicator", INTS(replicator_ints), STRS(replicator_strs)},
    {"remoteboot", INTS(remoteboot_ints), STRS(remoteboot_strs)},
    {"fsi", INTS(fsi_ints), STRS(fsi_strs)},
    {"psi", INTS(psi_ints), STRS(psi_strs)},
    {"version", nullptr, 0, STRS(version_strs)},
    {"services", nullptr, 0, STRS(services_strs)},
    {"remoteaccess", INTS(remoteaccess_ints), STRS(remoteaccess_strs)},
    {"netrun", INTS(netrun_ints), STRS(netrun_strs)},
    {"browser", INTS(browser_ints), STRS(browser_strs)},
};
// The table and this count reach knobs.cpp because oldtable.h declares them extern; a const at
// namespace scope is otherwise local to its file.
const int old_table_sections = N(old_table);
