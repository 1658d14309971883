// The name database: the owner table OwnAddTbl and the owner map loaded from it.
#include "wins/nmsdb.h"

#include <string.h>

uint32_t NameDbLoadOwners(NameDbSession *s) {
    JET_TABLEID own = s->tables.own;
    if (JET_ERR e = JetSetCurrentIndex(s->sesid, own, NmsDbOwnIndex.name)) {
        EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_STORE_FAILED, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    uint32_t scanned = NmsDbGetOwnerCount();
    uint32_t rows = 0;
    int last = -1;
    for (JET_ERR e = JetMove(s->sesid, own, JET_MoveFirst, 0);;
         e = JetMove(s->sesid, own, JET_MoveNext, 0)) {
        uint8_t raw[NMSDB_OWN_ROW];
        if (e == 0)
            e = NmsDbGetOwnColumns(s->sesid, &s->tables, raw);
        if (e != 0) {
            if (rows == 0) {
                if (scanned > 0) {
                    EvtLog((uint32_t)JET_errNoCurrentRecord, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED,
                           __FILE__, __LINE__, nullptr);
                    ExcRaise(WINS_EXC_BAD_HANDLE);
                }
                EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_NO_OWNERS, __FILE__, __LINE__, nullptr);
            }
            break;
        }
        NmsDbOwnRow o;
        NmsDbUnpackOwnRow(raw, &o);
        // The table must begin with this server; an id the map cannot hold is a damaged table.
        if ((rows == 0 && o.owner != NMSDB_LOCAL_OWNER) || o.owner >= NMSDB_MAX_OWNERS) {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BAD_OWNERS, __FILE__, __LINE__,
                   nullptr);
            ExcRaise(WINS_EXC_DB_INCONSISTENT);
        }
        NmsDbOwnerEntry gap{};
        gap.state = NMSDB_OWNER_DELETED;
        for (int id = last + 1; id < o.owner; id++)
            NmsDbPutOwnerEntry((uint32_t)id, &gap);
        NmsDbOwnerEntry entry{};
        NmsDbGetOwnerEntry(o.owner, &entry);
        entry.address = o.address;
        entry.state = o.state;
        entry.start_version = o.version;
        entry.uid = o.uid;
        NmsDbPutOwnerEntry(o.owner, &entry);
        last = o.owner;
        rows++;
    }
    if (rows < scanned) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BAD_OWNERS, __FILE__, __LINE__, nullptr);
        ExcRaise(WINS_EXC_DB_INCONSISTENT);
    }
    NmsDbSetOwnerCount((uint32_t)(last + 1));
    return 0;
}
