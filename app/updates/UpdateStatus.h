#pragma once
// The status the update feature reports, in its JSON forms.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace app::updates {

enum class UpdateState : std::uint8_t { Unavailable, Idle, Checking, CheckFailed, Found, Downloading, Ready, Installing, Failed };
enum class UpdateProblem : std::uint8_t { NotZolvas, NoInstall, CantReplace };

using ReleaseNotes = std::map<std::string, std::vector<std::string>>;

struct UpdateStatus {
    UpdateState state = UpdateState::Unavailable;
    std::uint64_t checked = 0; // idle, check_failed, failed
    std::string version; // found, downloading, ready, installing, failed
    ReleaseNotes notes; // found, downloading, ready
    std::int64_t size = 0; // found, ready
    std::uint64_t received = 0; // downloading
    std::int64_t total = 0; // downloading
    UpdateProblem problem = UpdateProblem::NotZolvas; // failed

    bool operator==(const UpdateStatus&) const = default;

    static UpdateStatus unavailable() { return {}; }
    static UpdateStatus idle(std::uint64_t checked) { return { UpdateState::Idle, checked }; }
    static UpdateStatus checking() { return { UpdateState::Checking }; }
    static UpdateStatus check_failed(std::uint64_t checked) { return { UpdateState::CheckFailed, checked }; }
    static UpdateStatus found(std::string v, ReleaseNotes n, std::int64_t size)
    {
        return { UpdateState::Found, 0, std::move(v), std::move(n), size };
    }
    static UpdateStatus downloading(std::string v, ReleaseNotes n, std::uint64_t received, std::int64_t total)
    {
        return { UpdateState::Downloading, 0, std::move(v), std::move(n), 0, received, total };
    }
    static UpdateStatus ready(std::string v, ReleaseNotes n, std::int64_t size)
    {
        return { UpdateState::Ready, 0, std::move(v), std::move(n), size };
    }
    static UpdateStatus installing(std::string v) { return { UpdateState::Installing, 0, std::move(v) }; }
    static UpdateStatus failed(std::string v, UpdateProblem p, std::uint64_t checked)
    {
        UpdateStatus s { UpdateState::Failed, checked, std::move(v) };
        s.problem = p;
        return s;
    }
};

std::string_view update_state_text(UpdateState s);
std::string_view update_problem_text(UpdateProblem p);

// The status record text: "state" first, then the state's own keys in order.
std::string write_update_status_json(const UpdateStatus& s);
// Value-built form for the update event and command answers.
platform::Json update_status_value(const UpdateStatus& s);

} // namespace app::updates
