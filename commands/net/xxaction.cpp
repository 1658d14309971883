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
    char *s1 = slots[1], *s2 = slots[2], *s3 = slots[3], *s4 = slots[4];
    (void)s2;
    (void)s3;
    (void)s4;
    switch (number) {
    case 0:
        help_help(0, 0);
        break;
    case 1:
        access_display_resource(s1);
        break;
    case 2:
        access_del(s1);
        break;
    case 3:
        help_help(0, 0);
        break;
    case 4:
        access_display(s1);
        break;
    case 5:
        access_trail(s1);
        break;
    case 6:
        access_add(s1);
        break;
    case 7:
        access_audit(s1);
        break;
    case 8:
        access_audit(s1);
        break;
    case 9:
        access_add(s1);
        break;
    case 10:
        access_grant(s1);
        break;
    case 11:
        access_change(s1);
        break;
    case 12:
        access_add(s1);
        break;
    case 13:
        access_grant(s1);
        break;
    case 14:
        access_change(s1);
        break;
    case 15:
        access_revoke(s1);
        break;
    case 16:
        accounts_synch();
        break;
    case 17:
        accounts_display();
        break;
    case 18:
        accounts_change();
        break;
    case 19:
        admin_remote();
        break;
    case 20:
        help_help(0, 0);
        break;
    case 21:
        help_help(0, 0);
        break;
    case 22:
        help_help(0, 0);
        break;
    case 23:
        help_help(0, 0);
        break;
    case 24:
        help_help(0, 0);
        break;
    case 25:
        auditing_display_resource(s1);
        break;
    case 26:
        auditing_add(s1);
        break;
    case 27:
        auditing_change(s1);
        break;
    case 28:
        auditing_delete(s1);
        break;
    case 29:
        browse_all();
        break;
    case 30:
        computer_display();
        break;
    case 31:
        computer_add(s1);
        break;
    case 32:
        computer_add(s1);
        break;
    case 33:
        computer_add(s1);
        break;
    case 34:
        computer_del(s1);
        break;
    case 35:
        help_help(0, 0);
        break;
    case 36:
        config_display();
        break;
    case 37:
        config_server_display(1);
        break;
    case 38:
        config_server_change();
        break;
    case 39:
        cont_print(s1);
        break;
    case 40:
        cont_other("SERVER");
        break;
    case 41:
        cont_other("NETRUN");
        break;
    case 42:
        cont_other("REPLICATOR");
        break;
    case 43:
        cont_other("REMOTEBOOT");
        break;
    case 44:
        cont_all_print();
        break;
    case 45:
        cont_other(s1);
        break;
    case 46:
        device_display();
        break;
    case 47:
        device_dev_display(s1);
        break;
    case 48:
        device_control(s1);
        break;
    case 49:
        files_display(nullptr);
        break;
    case 50:
        files_display(s1);
        break;
    case 51:
        files_close(s1);
        break;
    case 52:
        group_enum();
        break;
    case 53:
        group_display(s1);
        break;
    case 54:
        group_del(s1);
        break;
    case 55:
        help_help(0, 0);
        break;
    case 56:
        group_add(s1);
        break;
    case 57:
        group_change(s1);
        break;
    case 58:
        group_add_users(s1);
        break;
    case 59:
        group_del_users(s1);
        break;
    case 60:
        help_helpmsg(s1);
        break;
    case 61:
        help_help(0, 2);
        break;
    case 62:
        help_help(0, 1);
        break;
    case 63:
        help_help(1, 2);
        break;
    case 64:
        help_help(1, 1);
        break;
    case 65:
        ErrorExit(6456);
        break;
    case 66:
        ErrorExit(6456);
        break;
    case 67:
        ntalias_enum();
        break;
    case 68:
        ntalias_display(s1);
        break;
    case 69:
        ntalias_del(s1);
        break;
    case 70:
        help_help(0, 0);
        break;
    case 71:
        ntalias_add(s1);
        break;
    case 72:
        ntalias_change(s1);
        break;
    case 73:
        ntalias_add_users(s1);
        break;
    case 74:
        ntalias_del_users(s1);
        break;
    case 75:
        logoff_logoff();
        break;
    case 76:
        logon_logon(nullptr, nullptr);
        break;
    case 77:
        logon_logon(s1, nullptr);
        break;
    case 78:
        logon_logon(s1, s2);
        break;
    case 79:
        password_password(nullptr, nullptr, nullptr, nullptr);
        break;
    case 80:
        password_password(s1, s2, s3, s4);
        break;
    case 81:
        password_password(nullptr, s1, s2, s3);
        break;
    case 82:
        paus_print(s1);
        break;
    case 83:
        paus_other("SERVER");
        break;
    case 84:
        paus_other("NETRUN");
        break;
    case 85:
        paus_other("REPLICATOR");
        break;
    case 86:
        paus_other("REMOTEBOOT");
        break;
    case 87:
        paus_all_print();
        break;
    case 88:
        paus_other(s1);
        break;
    case 89:
        help_help(0, 0);
        break;
    case 90:
        perms_display_resource(s1);
        break;
    case 91:
        perms_take_ownership(s1);
        break;
    case 92:
        perms_grant(s1);
        break;
    case 93:
        perms_change(s1);
        break;
    case 94:
        perms_revoke(s1);
        break;
    case 95:
        print_server_display(nullptr);
        break;
    case 96:
        print_job_status(nullptr, s1);
        break;
    case 97:
        print_job_del(nullptr, s1);
        break;
    case 98:
        print_job_hold(nullptr, s1);
        break;
    case 99:
        print_job_release(nullptr, s1);
        break;
    case 100:
        print_job_pos(s1);
        break;
    case 101:
        print_job_pos(s1);
        break;
    case 102:
        print_device_display(s1);
        break;
    case 103:
        print_server_display(s1);
        break;
    case 104:
        print_job_status(s1, s2);
        break;
    case 105:
        print_job_del(s1, s2);
        break;
    case 106:
        print_job_hold(s1, s2);
        break;
    case 107:
        print_job_release(s1, s2);
        break;
    case 108:
        print_q_display(s1);
        break;
    case 109:
        print_q_display(s1);
        break;
    case 110:
        print_q_control(s1);
        break;
    case 111:
        ErrorExit(6457);
        break;
    case 112:
        ErrorExit(6457);
        break;
    case 113:
        send_users();
        break;
    case 114:
        send_domain(1);
        break;
    case 115:
        send_broadcast(1);
        break;
    case 116:
        send_direct(s1);
        break;
    case 117:
        session_display(nullptr);
        break;
    case 118:
        session_del_all(1);
        break;
    case 119:
        session_display(s1);
        break;
    case 120:
        session_del(s1);
        break;
    case 121:
        share_display_all();
        break;
    case 122:
        share_del(s1);
        break;
    case 123:
        help_help(0, 0);
        break;
    case 124:
        share_admin(s1);
        break;
    case 125:
        share_add(s1, s2, 0);
        break;
    case 126:
        share_add(s1, nullptr, 1);
        break;
    case 127:
        share_add(s1, s2, 1);
        break;
    case 128:
        share_add(s1, nullptr, 0);
        break;
    case 129:
        share_add(s1, s2, 0);
        break;
    case 130:
        share_display_share(s1);
        break;
    case 131:
        share_add(s1, nullptr, 1);
        break;
    case 132:
        share_add(s1, s2, 1);
        break;
    case 133:
        share_change(s1);
        break;
    case 134:
        name_to_sid();
        break;
    case 135:
        help_help(0, 0);
        break;
    case 136:
        sid_to_name();
        break;
    case 137:
        help_help(0, 0);
        break;
    case 138:
        start_display();
        break;
    case 139:
        start_other("SERVER", nullptr);
        break;
    case 140:
        start_other("SERVER", s2);
        break;
    case 141:
        start_other("NETRUN", nullptr);
        break;
    case 142:
        start_other("ALERTER", nullptr);
        break;
    case 143:
        start_other("NETLOGON", nullptr);
        break;
    case 144:
        start_other("REPLICATOR", nullptr);
        break;
    case 145:
        start_other("REMOTEBOOT", nullptr);
        break;
    case 146:
        start_other("UPS", nullptr);
        break;
    case 147:
        start_other("TIMESOURCE", nullptr);
        break;
    case 148:
        start_other(s1, nullptr);
        break;
    case 149:
        stats_display();
        break;
    case 150:
        stats_clear(nullptr);
        break;
    case 151:
        stats_server_display();
        break;
    case 152:
        stats_clear("SERVER");
        break;
    case 153:
        status_display();
        break;
    case 154:
        stop_server();
        break;
    case 155:
        stop_service("REPLICATOR");
        break;
    case 156:
        stop_service("REMOTEBOOT");
        break;
    case 157:
        stop_service("NETRUN");
        break;
    case 158:
        stop_service("NETLOGON");
        break;
    case 159:
        stop_service("ALERTER");
        break;
    case 160:
        stop_service(s1);
        break;
    case 161:
        time_display_server(s1, 1);
        break;
    case 162:
        time_display_server(s1, 0);
        break;
    case 163:
        time_display_dc(1);
        break;
    case 164:
        time_display_dc(0);
        break;
    case 165:
        time_display_rts(1);
        break;
    case 166:
        time_display_rts(0);
        break;
    case 167:
        TrustAddPermitted(s1, nullptr);
        break;
    case 168:
        TrustAddTrusted(s1, nullptr);
        break;
    case 169:
        TrustDelPermitted(s1);
        break;
    case 170:
        TrustDelTrusted(s1);
        break;
    case 171:
        TrustAddPermitted(s1, s2);
        break;
    case 172:
        TrustAddTrusted(s1, s2);
        break;
    case 173:
        TrustEnumerate();
        break;
    case 174:
        TrustEnumerate();
        break;
    case 175:
        user_enum();
        break;
    case 176:
        user_display(s1);
        break;
    case 177:
        user_del(s1);
        break;
    case 178:
        help_help(0, 0);
        break;
    case 179:
        user_add(s1, nullptr);
        break;
    case 180:
        user_change(s1, nullptr);
        break;
    case 181:
        help_help(0, 0);
        break;
    case 182:
        user_add(s1, s2);
        break;
    case 183:
        user_change(s1, s2);
        break;
    case 184:
        version_display();
        break;
    case 185:
        view_display(nullptr);
        break;
    case 186:
        view_display(s1);
        break;
    case 187:
        help_help(0, 1);
        break;
    case 188:
        help_help(0, 1);
        break;
    case 189:
        help_help(0, 1);
        break;
    case 190:
        help_help(0, 0);
        break;
    case 191:
        help_help(0, 0);
        break;
    case 192:
        help_help(0, 0);
        break;
    default:
        break;
    }
}

} // extern "C"
