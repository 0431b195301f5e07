/*
 * Binds the player's statistics query at run time: Attach loads the file and resolves the symbol,
 * Totals calls it, and Detach, also run by the destructor, drops both pointer and handle.
 */
#include "tools/host/HostPlayerQuery.h"

#include "runtime/mox_dsoname.h"

namespace host {

namespace {
const char kPlayerFile[] = "/" MOX_DSO_FILE("Kinemod");
}  // namespace

CHostPlayerQuery::~CHostPlayerQuery() { Detach(); }

bool CHostPlayerQuery::Attach(const std::string& strFolder) {
    Detach();
    m_hPlayer = MOX_LoadDSo((strFolder + kPlayerFile).c_str());
    if (!m_hPlayer) return false;
    m_pfnQuery = reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_QUERY_NAME));
    if (!m_pfnQuery) Detach();
    return m_pfnQuery != nullptr;
}

void CHostPlayerQuery::Detach() {
    m_pfnQuery = nullptr;
    if (m_hPlayer) MOX_UnloadDSo(m_hPlayer);
    m_hPlayer = nullptr;
}

bool CHostPlayerQuery::Totals(KINEVO_STANDIN_STATS& stats) const {
    // Cleared first, so the caller gets zeros, not stale figures, when nothing is attached.
    stats = KINEVO_STANDIN_STATS{};
    stats.uStructSize = sizeof(stats);
    return m_pfnQuery && m_pfnQuery(KINEVO_STANDIN_ALL_PORTS, &stats) != 0;
}

}  // namespace host
