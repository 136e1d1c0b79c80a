#pragma once

#include <filesystem>

#include "platform/BackgroundJobs.h"
#include "platform/MainLoop.h"
#include "platform/ProcessRunner.h"
#include "platform/TaskPool.h"

namespace velko {

class ChromaDBManager;

// What the launch does for the local vector store, each step in the background so that the
// launch never waits: it sweeps old segments out of the store, starts a local server with the
// user's start script when none answers, and reports whether the store answers. Main loop only;
// the steps run on the pool and print from there, results from the main loop.
class VectorStoreStartup {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        ChromaDBManager& store;
        ProcessRunner& processes;
        std::filesystem::path home;  // the user's home folder
    };

    static constexpr Duration cleanupPause = std::chrono::seconds(2);
    static constexpr Duration startPause = std::chrono::seconds(5);

    explicit VectorStoreStartup(Dependencies dependencies);
    // Cancels the pauses and waits for the steps under way.
    ~VectorStoreStartup();
    VectorStoreStartup(const VectorStoreStartup&) = delete;
    VectorStoreStartup& operator=(const VectorStoreStartup&) = delete;

    // <home>/tavrin/start-chromadb.sh: the user's script that starts a local server and exits.
    static std::filesystem::path scriptPath(const std::filesystem::path& home);

    // The manual, then (2 s later) the aggressive clean-up.
    void runStartupChromaDBCleanup();
    // Runs the start script when no server answers with 200, then tests the server again 5 s
    // after the script has exited.
    void autoStartChromaDB();
    // Tests the connection and reports it from the main loop.
    void checkChromaDBConnection();
    static void reportChromaDBConnection(bool connected);

private:
    void retest();

    Dependencies deps_;
    BackgroundJobs steps_;
};

}  // namespace velko
