#pragma once
// One running instance per user. The first process holds a lock file and
// listens on a Unix socket in the user's private runtime folder; a second
// process hands its arguments and working folder over and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

inline constexpr std::size_t kHandOverMaxBytes = 1024 * 1024;

class SingleInstance {
public:
    enum class Role { Primary, HandedOver };

    // Decides the role. As primary, `on_message` runs on a listener thread for
    // every hand-over from a process of the same user. As the second process,
    // the arguments are sent (up to 40 connection tries 25 ms apart, at most
    // 10 s for the reply).
    static Result<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string> acquire(
        const std::filesystem::path& folder, const std::string& name, const HandOver& mine,
        std::function<void(HandOver)> on_message);

    ~SingleInstance();

private:
    SingleInstance() = default;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::filesystem::path m_socket_path;
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};

// Wire form of a hand-over, shared by both sides and the tests.
std::string encode_hand_over(const HandOver& h);
Result<HandOver, std::string> decode_hand_over(std::string_view bytes);

} // namespace platform
