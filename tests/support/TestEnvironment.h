#pragma once

#include "model/CurrentUserProvider.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

namespace velko::test {

// The platform parts most tests run on: a main loop on a virtual clock, workers of the test's
// own, a settings file in a folder of the test's own, a notification centre, the signed-in user
// and the console lines. Take it as a base or a member, declared before what uses it: the workers
// are joined first, before anything their work touches goes away.
struct TestEnvironment {
    TemporaryFolder folder;
    LogCapture log;
    ManualMainLoop loop;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    NotificationCenter notifications;
    SettableCurrentUser currentUser;
    TaskPool pool;
};

}  // namespace velko::test
