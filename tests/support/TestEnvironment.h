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
// and the console lines. Declare it before what uses it. Its workers are joined before the other
// parts here go away, but after everything declared later: what hands work to the pool must
// wait for that work itself when it goes (the services do), and plain objects that such work
// touches belong in the service or before this environment.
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
