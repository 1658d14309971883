// The grammar's actions: action number k calls the handler of the k-th ACTION entry of the
// table with the rule's value slots (s1 is slot 1 ...).
#include "net/handlers.h"
#include "net/netcmd.h"

#include <ctype.h>

namespace {

// A service name typed as a word is upper-cased in place before the handler sees it.
char *upper(char *s) {
    for (char *p = s; p && *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return s;
}

// One action: the handler call with the rule's value slots (s[1] is slot 1 ...).
typedef void (*Action)(char **s);

void show_syntax(char **) {
    help_help(0, 0);
}
void show_resource_access(char **s) {
    access_display_resource(s[1]);
}
void delete_resource_access(char **s) {
    access_del(s[1]);
}
void show_access_tree(char **s) {
    access_display(s[1]);
}
void set_access_trail(char **s) {
    access_trail(s[1]);
}
void add_resource_access(char **s) {
    access_add(s[1]);
}
void set_access_audit(char **s) {
    access_audit(s[1]);
}
void grant_resource_access(char **s) {
    access_grant(s[1]);
}
void change_resource_access(char **s) {
    access_change(s[1]);
}
void revoke_resource_access(char **s) {
    access_revoke(s[1]);
}
void synch_accounts(char **) {
    accounts_synch();
}
void show_account_policy(char **) {
    accounts_display();
}
void change_account_policy(char **) {
    accounts_change();
}
void run_remote_admin(char **) {
    admin_remote();
}
void show_resource_auditing(char **s) {
    auditing_display_resource(s[1]);
}
void add_resource_auditing(char **s) {
    auditing_add(s[1]);
}
void change_resource_auditing(char **s) {
    auditing_change(s[1]);
}
void delete_resource_auditing(char **s) {
    auditing_delete(s[1]);
}
void show_browse_list(char **) {
    browse_all();
}
void list_computers(char **) {
    computer_display();
}
void add_computer(char **s) {
    computer_add(s[1]);
}
void delete_computer(char **s) {
    computer_del(s[1]);
}
void list_configurable_services(char **) {
    config_display();
}
void show_server_config(char **) {
    config_server_display(1);
}
void change_server_config(char **) {
    config_server_change();
}
void continue_print_dest(char **s) {
    cont_print(s[1]);
}
void continue_server_service(char **) {
    cont_other("SERVER");
}
void continue_netrun(char **) {
    cont_other("NETRUN");
}
void continue_replicator(char **) {
    cont_other("REPLICATOR");
}
void continue_remoteboot(char **) {
    cont_other("REMOTEBOOT");
}
void continue_all_printing(char **) {
    cont_all_print();
}
void continue_named_service(char **s) {
    cont_other(s[1]);
}
void list_devices(char **) {
    device_display();
}
void show_device(char **s) {
    device_dev_display(s[1]);
}
void control_device(char **s) {
    device_control(s[1]);
}
void list_open_files(char **) {
    files_display(nullptr);
}
void show_open_file(char **s) {
    files_display(s[1]);
}
void close_open_file(char **s) {
    files_close(s[1]);
}
void list_groups(char **) {
    group_enum();
}
void show_group(char **s) {
    group_display(s[1]);
}
void delete_group(char **s) {
    group_del(s[1]);
}
void add_group(char **s) {
    group_add(s[1]);
}
void change_group_comment(char **s) {
    group_change(s[1]);
}
void add_group_members(char **s) {
    group_add_users(s[1]);
}
void delete_group_members(char **s) {
    group_del_users(s[1]);
}
void explain_message(char **s) {
    help_helpmsg(s[1]);
}
void show_help_options(char **) {
    help_help(0, 2);
}
void show_help(char **) {
    help_help(0, 1);
}
void show_command_options(char **) {
    help_help(1, 2);
}
void show_command_help(char **) {
    help_help(1, 1);
}
void refuse_load(char **) {
    ErrorExit(6456);
}
void list_localgroups(char **) {
    ntalias_enum();
}
void show_localgroup(char **s) {
    ntalias_display(s[1]);
}
void delete_localgroup(char **s) {
    ntalias_del(s[1]);
}
void add_localgroup(char **s) {
    ntalias_add(s[1]);
}
void change_localgroup_comment(char **s) {
    ntalias_change(s[1]);
}
void add_localgroup_members(char **s) {
    ntalias_add_users(s[1]);
}
void delete_localgroup_members(char **s) {
    ntalias_del_users(s[1]);
}
void log_off(char **) {
    logoff_logoff();
}
void log_on_prompted(char **) {
    logon_logon(nullptr, nullptr);
}
void log_on_as_user(char **s) {
    logon_logon(s[1], nullptr);
}
void log_on_with_password(char **s) {
    logon_logon(s[1], s[2]);
}
void change_password_prompted(char **) {
    password_password(nullptr, nullptr, nullptr, nullptr);
}
void change_password_on_computer(char **s) {
    password_password(s[1], s[2], s[3], s[4]);
}
void change_password_here(char **s) {
    password_password(nullptr, s[1], s[2], s[3]);
}
void pause_print_dest(char **s) {
    paus_print(s[1]);
}
void pause_server_service(char **) {
    paus_other("SERVER");
}
void pause_netrun(char **) {
    paus_other("NETRUN");
}
void pause_replicator(char **) {
    paus_other("REPLICATOR");
}
void pause_remoteboot(char **) {
    paus_other("REMOTEBOOT");
}
void pause_all_printing(char **) {
    paus_all_print();
}
void pause_named_service(char **s) {
    paus_other(s[1]);
}
void show_resource_perms(char **s) {
    perms_display_resource(s[1]);
}
void take_resource_ownership(char **s) {
    perms_take_ownership(s[1]);
}
void grant_resource_perms(char **s) {
    perms_grant(s[1]);
}
void change_resource_perms(char **s) {
    perms_change(s[1]);
}
void revoke_resource_perms(char **s) {
    perms_revoke(s[1]);
}
void list_local_print_queues(char **) {
    print_server_display(nullptr);
}
void show_local_job(char **s) {
    print_job_status(nullptr, s[1]);
}
void delete_local_job(char **s) {
    print_job_del(nullptr, s[1]);
}
void hold_local_job(char **s) {
    print_job_hold(nullptr, s[1]);
}
void release_local_job(char **s) {
    print_job_release(nullptr, s[1]);
}
void move_job(char **s) {
    print_job_pos(s[1]);
}
void show_print_device(char **s) {
    print_device_display(s[1]);
}
void list_server_print_queues(char **s) {
    print_server_display(s[1]);
}
void show_server_job(char **s) {
    print_job_status(s[1], s[2]);
}
void delete_server_job(char **s) {
    print_job_del(s[1], s[2]);
}
void hold_server_job(char **s) {
    print_job_hold(s[1], s[2]);
}
void release_server_job(char **s) {
    print_job_release(s[1], s[2]);
}
void show_print_queue(char **s) {
    print_q_display(s[1]);
}
void control_print_queue(char **s) {
    print_q_control(s[1]);
}
void refuse_save(char **) {
    ErrorExit(6457);
}
void send_to_users(char **) {
    send_users();
}
void send_to_domain(char **) {
    send_domain(1);
}
void send_to_all(char **) {
    send_broadcast(1);
}
void send_to_name(char **s) {
    send_direct(s[1]);
}
void list_sessions(char **) {
    session_display(nullptr);
}
void delete_all_sessions(char **) {
    session_del_all(1);
}
void show_session(char **s) {
    session_display(s[1]);
}
void delete_session(char **s) {
    session_del(s[1]);
}
void list_shares(char **) {
    share_display_all();
}
void delete_share(char **s) {
    share_del(s[1]);
}
void add_admin_share(char **s) {
    share_admin(s[1]);
}
void add_disk_share_with_password(char **s) {
    share_add(s[1], s[2], 0);
}
void add_print_share(char **s) {
    share_add(s[1], nullptr, 1);
}
void add_print_share_with_password(char **s) {
    share_add(s[1], s[2], 1);
}
void add_disk_share(char **s) {
    share_add(s[1], nullptr, 0);
}
void show_share(char **s) {
    share_display_share(s[1]);
}
void change_share(char **s) {
    share_change(s[1]);
}
void find_sid_of_name(char **) {
    name_to_sid();
}
void find_name_of_sid(char **) {
    sid_to_name();
}
void list_started_services(char **) {
    start_display();
}
void start_server_service(char **) {
    start_other("SERVER", nullptr);
}
void start_server_service_as(char **s) {
    start_other("SERVER", s[2]);
}
void start_netrun(char **) {
    start_other("NETRUN", nullptr);
}
void start_alerter(char **) {
    start_other("ALERTER", nullptr);
}
void start_netlogon(char **) {
    start_other("NETLOGON", nullptr);
}
void start_replicator(char **) {
    start_other("REPLICATOR", nullptr);
}
void start_remoteboot(char **) {
    start_other("REMOTEBOOT", nullptr);
}
void start_ups(char **) {
    start_other("UPS", nullptr);
}
void start_timesource(char **) {
    start_other("TIMESOURCE", nullptr);
}
void start_named_service(char **s) {
    start_other(s[1], nullptr);
}
void list_statistics(char **) {
    stats_display();
}
void clear_all_statistics(char **) {
    stats_clear(nullptr);
}
void show_server_statistics(char **) {
    stats_server_display();
}
void clear_server_statistics(char **) {
    stats_clear("SERVER");
}
void show_status(char **) {
    status_display();
}
void stop_server_service(char **) {
    stop_server();
}
void stop_replicator(char **) {
    stop_service("REPLICATOR");
}
void stop_remoteboot(char **) {
    stop_service("REMOTEBOOT");
}
void stop_netrun(char **) {
    stop_service("NETRUN");
}
void stop_netlogon(char **) {
    stop_service("NETLOGON");
}
void stop_alerter(char **) {
    stop_service("ALERTER");
}
void stop_named_service(char **s) {
    stop_service(s[1]);
}
void set_time_from_server(char **s) {
    time_display_server(s[1], 1);
}
void show_server_time(char **s) {
    time_display_server(s[1], 0);
}
void set_time_from_domain(char **) {
    time_display_dc(1);
}
void show_domain_time(char **) {
    time_display_dc(0);
}
void set_time_from_time_source(char **) {
    time_display_rts(1);
}
void show_time_source_time(char **) {
    time_display_rts(0);
}
void permit_trust(char **s) {
    TrustAddPermitted(s[1], nullptr);
}
void add_trusted_domain(char **s) {
    TrustAddTrusted(s[1], nullptr);
}
void disallow_trust(char **s) {
    TrustDelPermitted(s[1]);
}
void delete_trusted_domain(char **s) {
    TrustDelTrusted(s[1]);
}
void permit_trust_with_password(char **s) {
    TrustAddPermitted(s[1], s[2]);
}
void add_trusted_domain_with_password(char **s) {
    TrustAddTrusted(s[1], s[2]);
}
void list_trusts(char **) {
    TrustEnumerate();
}
void list_users(char **) {
    user_enum();
}
void show_user(char **s) {
    user_display(s[1]);
}
void delete_user(char **s) {
    user_del(s[1]);
}
void add_user(char **s) {
    user_add(s[1], nullptr);
}
void change_user(char **s) {
    user_change(s[1], nullptr);
}
void add_user_with_password(char **s) {
    user_add(s[1], s[2]);
}
void change_user_with_password(char **s) {
    user_change(s[1], s[2]);
}
void show_version(char **) {
    version_display();
}
void list_servers(char **) {
    view_display(nullptr);
}
void list_server_resources(char **s) {
    view_display(s[1]);
}

// The handler of each action number.
constexpr Action kActions[] = {
    show_syntax,                      // 0
    show_resource_access,             // 1
    delete_resource_access,           // 2
    show_syntax,                      // 3
    show_access_tree,                 // 4
    set_access_trail,                 // 5
    add_resource_access,              // 6
    set_access_audit,                 // 7
    set_access_audit,                 // 8
    add_resource_access,              // 9
    grant_resource_access,            // 10
    change_resource_access,           // 11
    add_resource_access,              // 12
    grant_resource_access,            // 13
    change_resource_access,           // 14
    revoke_resource_access,           // 15
    synch_accounts,                   // 16
    show_account_policy,              // 17
    change_account_policy,            // 18
    run_remote_admin,                 // 19
    show_syntax,                      // 20
    show_syntax,                      // 21
    show_syntax,                      // 22
    show_syntax,                      // 23
    show_syntax,                      // 24
    show_resource_auditing,           // 25
    add_resource_auditing,            // 26
    change_resource_auditing,         // 27
    delete_resource_auditing,         // 28
    show_browse_list,                 // 29
    list_computers,                   // 30
    add_computer,                     // 31
    add_computer,                     // 32
    add_computer,                     // 33
    delete_computer,                  // 34
    show_syntax,                      // 35
    list_configurable_services,       // 36
    show_server_config,               // 37
    change_server_config,             // 38
    continue_print_dest,              // 39
    continue_server_service,          // 40
    continue_netrun,                  // 41
    continue_replicator,              // 42
    continue_remoteboot,              // 43
    continue_all_printing,            // 44
    continue_named_service,           // 45
    list_devices,                     // 46
    show_device,                      // 47
    control_device,                   // 48
    list_open_files,                  // 49
    show_open_file,                   // 50
    close_open_file,                  // 51
    list_groups,                      // 52
    show_group,                       // 53
    delete_group,                     // 54
    show_syntax,                      // 55
    add_group,                        // 56
    change_group_comment,             // 57
    add_group_members,                // 58
    delete_group_members,             // 59
    explain_message,                  // 60
    show_help_options,                // 61
    show_help,                        // 62
    show_command_options,             // 63
    show_command_help,                // 64
    refuse_load,                      // 65
    refuse_load,                      // 66
    list_localgroups,                 // 67
    show_localgroup,                  // 68
    delete_localgroup,                // 69
    show_syntax,                      // 70
    add_localgroup,                   // 71
    change_localgroup_comment,        // 72
    add_localgroup_members,           // 73
    delete_localgroup_members,        // 74
    log_off,                          // 75
    log_on_prompted,                  // 76
    log_on_as_user,                   // 77
    log_on_with_password,             // 78
    change_password_prompted,         // 79
    change_password_on_computer,      // 80
    change_password_here,             // 81
    pause_print_dest,                 // 82
    pause_server_service,             // 83
    pause_netrun,                     // 84
    pause_replicator,                 // 85
    pause_remoteboot,                 // 86
    pause_all_printing,               // 87
    pause_named_service,              // 88
    show_syntax,                      // 89
    show_resource_perms,              // 90
    take_resource_ownership,          // 91
    grant_resource_perms,             // 92
    change_resource_perms,            // 93
    revoke_resource_perms,            // 94
    list_local_print_queues,          // 95
    show_local_job,                   // 96
    delete_local_job,                 // 97
    hold_local_job,                   // 98
    release_local_job,                // 99
    move_job,                         // 100
    move_job,                         // 101
    show_print_device,                // 102
    list_server_print_queues,         // 103
    show_server_job,                  // 104
    delete_server_job,                // 105
    hold_server_job,                  // 106
    release_server_job,               // 107
    show_print_queue,                 // 108
    show_print_queue,                 // 109
    control_print_queue,              // 110
    refuse_save,                      // 111
    refuse_save,                      // 112
    send_to_users,                    // 113
    send_to_domain,                   // 114
    send_to_all,                      // 115
    send_to_name,                     // 116
    list_sessions,                    // 117
    delete_all_sessions,              // 118
    show_session,                     // 119
    delete_session,                   // 120
    list_shares,                      // 121
    delete_share,                     // 122
    show_syntax,                      // 123
    add_admin_share,                  // 124
    add_disk_share_with_password,     // 125
    add_print_share,                  // 126
    add_print_share_with_password,    // 127
    add_disk_share,                   // 128
    add_disk_share_with_password,     // 129
    show_share,                       // 130
    add_print_share,                  // 131
    add_print_share_with_password,    // 132
    change_share,                     // 133
    find_sid_of_name,                 // 134
    show_syntax,                      // 135
    find_name_of_sid,                 // 136
    show_syntax,                      // 137
    list_started_services,            // 138
    start_server_service,             // 139
    start_server_service_as,          // 140
    start_netrun,                     // 141
    start_alerter,                    // 142
    start_netlogon,                   // 143
    start_replicator,                 // 144
    start_remoteboot,                 // 145
    start_ups,                        // 146
    start_timesource,                 // 147
    start_named_service,              // 148
    list_statistics,                  // 149
    clear_all_statistics,             // 150
    show_server_statistics,           // 151
    clear_server_statistics,          // 152
    show_status,                      // 153
    stop_server_service,              // 154
    stop_replicator,                  // 155
    stop_remoteboot,                  // 156
    stop_netrun,                      // 157
    stop_netlogon,                    // 158
    stop_alerter,                     // 159
    stop_named_service,               // 160
    set_time_from_server,             // 161
    show_server_time,                 // 162
    set_time_from_domain,             // 163
    show_domain_time,                 // 164
    set_time_from_time_source,        // 165
    show_time_source_time,            // 166
    permit_trust,                     // 167
    add_trusted_domain,               // 168
    disallow_trust,                   // 169
    delete_trusted_domain,            // 170
    permit_trust_with_password,       // 171
    add_trusted_domain_with_password, // 172
    list_trusts,                      // 173
    list_trusts,                      // 174
    list_users,                       // 175
    show_user,                        // 176
    delete_user,                      // 177
    show_syntax,                      // 178
    add_user,                         // 179
    change_user,                      // 180
    show_syntax,                      // 181
    add_user_with_password,           // 182
    change_user_with_password,        // 183
    show_version,                     // 184
    list_servers,                     // 185
    list_server_resources,            // 186
    show_help,                        // 187
    show_help,                        // 188
    show_help,                        // 189
    show_syntax,                      // 190
    show_syntax,                      // 191
    show_syntax,                      // 192
};

} // namespace

extern "C" {

XXActionHook xxaction_hook;

void xxaction(int number, char **slots) {
    // The service-name words go to their handlers upper-cased.
    if (number == 45 || number == 88 || number == 148 || number == 160)
        upper(slots[1]);
    if (xxaction_hook) {
        xxaction_hook(number, slots);
        return;
    }
    if (number >= 0 && number < int(sizeof kActions / sizeof kActions[0]))
        kActions[number](slots);
}

} // extern "C"
