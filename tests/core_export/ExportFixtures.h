/*
 * Builds fixed inputs for export tests, a render record and the metadata that goes with it, each
 * returned by value so a test can change its copy without touching another's.
 */
#pragma once

#include "core/model/CalibrationSession.h"

#include "tests/core_evidence/TestSupport.h"

namespace velmora::core::testing {

// A Ready render: three Left filters (one of each kind), none on the Right.
inline RenderRecord readyRender() {
    RenderRecord r;
    r.render_id = "render-7";
    r.render_version = "tavuno-ready-v2";
    r.correction_id = "correction-3";
    r.common_preamp_db = -4.25;
    r.materialized.version = "tavuno-ready-v2";
    r.materialized.common_preamp_db = -1.0;  // never the exported preamp
    r.materialized.left.filters = {{FilterType::Peaking, 1000.0, 3.0, 1.41},
                                   {FilterType::LowShelf, 105.0, 6.0, 1.0},
                                   {FilterType::HighShelf, 10000.0, -2.0, 3.0}};
    // A third preamp value, different from -4.25 and -1.0, so an export that took the wrong one of
    // the three would show it.
    r.materialized.left.recommended_preamp_db = -7.0;
    return r;
}

inline EapoExportMetadata exportMetadata() {
    EapoExportMetadata m;
    m.profile_id = "profile-1";
    m.run_id = "run-2";
    m.revision_id = "revision-5";
    m.correction_policy_id = "qmx-rolling-disc-envelope-radius6-test-v3";
    m.created_utc = "2026-12-17T12:00:00Z";
    return m;
}

}  // namespace velmora::core::testing
