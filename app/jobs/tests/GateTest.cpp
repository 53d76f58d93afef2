// The gate of library-wide jobs and the conversion slot.

#include <gtest/gtest.h>

#include "app/jobs/ConversionSlot.h"
#include "app/jobs/ExclusiveJobGate.h"

using namespace app;
using namespace app::jobs;

namespace {

// Turns both outcomes into text so that one column can hold either. The error is written as full
// JSON, which also pins the code, detail and message.
std::string refusal(const platform::Result<ExclusiveJobGuard, ipc::IpcError>& r)
{
    return r.ok() ? "taken" : platform::json_write(ipc::ipc_error_value(r.error()));
}

} // namespace

// Shutting down outranks a running move, and a running job is named by its own detail, except for
// the general library operation, which has none. A move is refused by another move as well.
TEST(ExclusiveJobGate, RefusalsInOrder)
{
    using K = ExclusiveJobKind;
    struct Case {
        const char* name;
        std::optional<K> holder;
        bool export_runs;
        bool shutting_down;
        std::string expected;
    };
    const Case cases[] = {
        { "free", std::nullopt, false, false, "taken" },
        { "adoption holds", K::Adoption, false, false,
            R"({"code":"conflict","detail":"adopt_running","message":"another folder adoption is running"})" },
        { "embedding holds", K::EmbedMetadata, true, false,
            R"({"code":"conflict","detail":"embed_meta_running","message":"metadata embedding is already running"})" },
        { "move holds", K::Move, false, false,
            R"({"code":"conflict","detail":"move_running","message":"a move is running"})" },
        { "library operation holds", K::LibraryOperation, false, false,
            R"({"code":"conflict","message":"another library operation is running"})" },
        { "export runs", std::nullopt, true, false,
            R"({"code":"conflict","detail":"export_running","message":"an export is running"})" },
        { "shutting down", K::Move, true, true, R"({"code":"conflict","message":"application is shutting down"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<ExclusiveJobGate>();
        // Declared outside the condition so that the guard lives until the check below. A guard
        // that ended earlier would free the gate and the answer would be "taken".
        std::optional<ExclusiveJobGuard> holder;
        if (c.holder)
            holder.emplace(std::move(exclusive_job_begin(*gate, *c.holder)).value());
        std::optional<ExportHold> hold;
        // An export hold is not granted while a job has the gate, so reading its value would fail.
        // Where a row names both, the job alone is set up.
        if (c.export_runs && !c.holder)
            hold.emplace(std::move(export_hold_begin(*gate)).value());
        // Comes after the guards are taken, because a gate that is shutting down refuses new ones.
        if (c.shutting_down)
            gate->mark_shutting_down();
        // A move asks; the refusal is the running job's, not the asker's.
        EXPECT_EQ(refusal(exclusive_job_begin(*gate, K::Move)), c.expected);
    }
}

// A job guard frees the gate at the end of its scope and keeps exports out until then. Export
// holds are counted instead and can overlap.
TEST(ExclusiveJobGate, GuardsFreeTheGateForTheirOwnKindOnly)
{
    auto gate = std::make_shared<ExclusiveJobGate>();
    {
        auto guard = std::move(exclusive_job_begin(*gate, ExclusiveJobKind::Adoption)).value();
        EXPECT_EQ(gate->snapshot().job, ExclusiveJobKind::Adoption);
        EXPECT_FALSE(export_hold_begin(*gate).ok());
    }
    EXPECT_FALSE(gate->snapshot().job);

    {
        auto a = std::move(export_hold_begin(*gate)).value();
        auto b = std::move(export_hold_begin(*gate)).value();
        EXPECT_EQ(gate->snapshot().running_exports, 2u);
        a.release();
        // The second release of the same hold must do nothing: the count goes from 2 to 1, not to
        // 0. At the end of the scope the other hold brings it to 0, and the released one takes
        // nothing more off.
        a.release();
        EXPECT_EQ(gate->snapshot().running_exports, 1u);
    }
    EXPECT_EQ(gate->snapshot().running_exports, 0u);
    EXPECT_TRUE(exclusive_job_begin(*gate, ExclusiveJobKind::Move).ok());
}

// Shutting down and exiting are separate flags, and setting the first leaves the second down.
// Exports are refused with the same message as jobs.
TEST(ExclusiveJobGate, ExitMarksBothFlagsAndRefusesExports)
{
    auto gate = std::make_shared<ExclusiveJobGate>();
    gate->mark_shutting_down();
    EXPECT_TRUE(gate->shutting_down());
    EXPECT_FALSE(gate->snapshot().exiting);
    gate->mark_exiting();
    EXPECT_TRUE(gate->snapshot().exiting);
    auto refused = export_hold_begin(*gate);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "application is shutting down");
}

TEST(ConversionSlot, OneAtATimeAndAStopBeforeTheSlot)
{
    ConversionSlot slot;
    // The callback says whether to stop. If it says so, the slot is not taken even though it is
    // free.
    EXPECT_FALSE(conversion_slot_acquire(slot, [] { return true; }));
    EXPECT_FALSE(slot.taken);
    EXPECT_TRUE(conversion_slot_acquire(slot, [] { return false; }));
    EXPECT_TRUE(slot.taken);
    // Released by hand, as acquiring returns a plain yes or no and no guard.
    conversion_slot_release(slot);
    EXPECT_FALSE(slot.taken);
}
