#pragma once
// The async run time shared by the whole application: a pool for command tasks
// and a larger pool for work that blocks (files, dialogs, databases).

#include <functional>

namespace app::ipc {

class Runtime {
public:
    // Started on first use.
    static Runtime& shared();

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    // Waits for queued work to finish; used at exit and by tests.
    void drain();

    ~Runtime();

private:
    Runtime();
    struct Pools;
    Pools* m_pools;
};

} // namespace app::ipc
