/*
 * Turns an update status into JSON, as ordered text or as a value, through one shared template.
 * The state selects which fields are written, so fields without meaning in that state are left out
 * and not sent as zero or empty.
 */
#include "app/updates/UpdateStatus.h"

#include <array>

namespace app::updates {

namespace {

// Indexed by the enum's numeric value with no range check, so the order must follow UpdateState:
// CheckFailed is 3 and gives "check_failed". The next table must follow UpdateProblem in the same
// way.
constexpr std::array<std::string_view, 9> kStates { "unavailable", "idle", "checking", "check_failed", "found",
    "downloading", "ready", "installing", "failed" };
constexpr std::array<std::string_view, 3> kProblems { "not_zolvas", "no_install", "cant_replace" };

template <class J>
J build(const UpdateStatus& s)
{
    J o = J::object();
    o["state"] = std::string(update_state_text(s.state));
    // A lambda, so the object is built only for the states that carry notes.
    auto notes = [&] {
        J n = J::object();
        for (const auto& [lang, lines] : s.notes)
            n[lang] = lines;
        return n;
    };
    switch (s.state) {
    case UpdateState::Unavailable:
    case UpdateState::Checking:
        break;
    case UpdateState::Idle:
    case UpdateState::CheckFailed:
        o["checked"] = s.checked;
        break;
    case UpdateState::Found:
    case UpdateState::Ready:
        o["version"] = s.version;
        o["notes"] = notes();
        o["size"] = s.size;
        break;
    case UpdateState::Downloading:
        o["version"] = s.version;
        o["notes"] = notes();
        o["received"] = s.received;
        o["total"] = s.total;
        break;
    case UpdateState::Installing:
        o["version"] = s.version;
        break;
    case UpdateState::Failed:
        o["version"] = s.version;
        o["problem"] = std::string(update_problem_text(s.problem));
        o["checked"] = s.checked;
        break;
    }
    return o;
}

} // namespace

std::string_view update_state_text(UpdateState s) { return kStates[static_cast<std::size_t>(s)]; }
std::string_view update_problem_text(UpdateProblem p) { return kProblems[static_cast<std::size_t>(p)]; }

std::string write_update_status_json(const UpdateStatus& s) { return platform::json_write(build<platform::OrderedJson>(s)); }
platform::Json update_status_value(const UpdateStatus& s) { return build<platform::Json>(s); }

} // namespace app::updates
