// A live call on one machine, as its user has it: the real `velko` on the test desktop (Xvfb, the
// compositor), a PulseAudio server and a ChromaDB server of the test's own that it stops by their
// PIDs, the real recogniser and text recogniser; only the language model and the maker's web API
// are local fakes. The test sees what the user sees: it reads the screen with Tesseract, clicks and
// types through XTest (xdotool), and reads Velko's console for what the screen does not tell
// (the transcript's lines and their side, the panel's renderings, the errors reported).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include "platform/Json.h"

#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/User.h"
#include "model/SettingKeys.h"
#include "platform/UserDefaults.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "support/ChatCompletionsReplies.h"
#include "support/ChildProcess.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateDesktop.h"
#include "support/PrivateKeyring.h"
#include "support/PulseServer.h"
#include "support/RealTimeLimit.h"
#include "support/TemporaryFolder.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"
#include "support/qt/QtTestApplication.h"
#include "vectorstore/ChromaDBManager.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const char* const userId = "u-e2e-buyer-call";
const char* const actionAnswer = "Offer a three month pilot so finance can approve it quickly.";
const char* const screenAnswer = "The screen shows the quarterly pricing sheet.";
const char* const summaryAnswer =
    "• Buyer says the price is too expensive for this quarter's budget";

fs::path fixture(const char* name) {
    return fs::path(VELKO_CALL_FIXTURES) / name;
}

// One word Tesseract read on the screen, with the centre of its box.
struct ScreenWord {
    std::string text;
    int x = 0;
    int y = 0;
};

// Commands on the test display; Xvfb refuses about one connection in 25, so each is tried again.
bool onDisplay(const std::string& command) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

using PixHandle = std::unique_ptr<Pix, void (*)(Pix*)>;

PixHandle owned(Pix* picture) {
    return PixHandle(picture, [](Pix* p) { pixDestroy(&p); });
}

// A part of the screen, in screen pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// The words Tesseract reads in `picture`, their centres moved by `origin` and divided by `scale`.
std::vector<ScreenWord> wordsOf(Pix* picture, float scale, tesseract::PageSegMode mode,
                                const Area& origin) {
    // OMP_THREAD_LIMIT is read only as the runtime loads: Tesseract's threads go this way, or they
    // spin on a loaded machine.
    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI reader;
    if (!picture || reader.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return {};
    auto larger = owned(pixScale(picture, scale, scale));
    reader.SetPageSegMode(mode);
    reader.SetImage(larger.get());
    reader.Recognize(nullptr);
    std::vector<ScreenWord> words;
    std::unique_ptr<tesseract::ResultIterator> word(reader.GetIterator());
    if (!word) return words;
    do {
        std::unique_ptr<char[]> text(word->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !word->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
            continue;
        words.push_back({text.get(), origin.x + static_cast<int>((left + right) / (2 * scale)),
                         origin.y + static_cast<int>((top + bottom) / (2 * scale))});
    } while (word->Next(tesseract::RIL_WORD));
    return words;
}

// The words of a picture file (PNG or JPEG) as a page.
std::vector<ScreenWord> wordsIn(const fs::path& image) {
    auto picture = owned(pixRead(image.c_str()));
    return wordsOf(picture.get(), 1.0F, tesseract::PSM_AUTO, {});
}

// The words of Velko's panels in a screenshot: each panel on its own, grey, inverted (their
// text is light on dark glass) and twice the size, or their small print goes unread.
std::vector<ScreenWord> panelWordsIn(const fs::path& image, const std::vector<Area>& panels) {
    auto screen = owned(pixRead(image.c_str()));
    std::vector<ScreenWord> words;
    for (const auto& panel : panels) {
        BOX* area = boxCreate(panel.x, panel.y, panel.width, panel.height);
        auto clipped = owned(screen ? pixClipRectangle(screen.get(), area, nullptr) : nullptr);
        boxDestroy(&area);
        if (!clipped) continue;
        auto grey = owned(pixConvertRGBToGray(clipped.get(), 0, 0, 0));
        pixInvert(grey.get(), grey.get());
        for (auto& word : wordsOf(grey.get(), 2.0F, tesseract::PSM_SPARSE_TEXT, panel))
            words.push_back(std::move(word));
    }
    return words;
}

// Velko's windows on the screen, as xdotool finds them.
std::vector<Area> velkoPanels(const std::string& display) {
    std::istringstream shell(test::commandOutput(
        "DISPLAY=" + display +
        " xdotool search --onlyvisible --name '^Velko$' getwindowgeometry --shell %@ 2>/dev/null"));
    std::vector<Area> panels;
    for (std::string line; std::getline(shell, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "WINDOW") panels.emplace_back();
        if (panels.empty()) continue;
        if (name == "X") panels.back().x = value;
        if (name == "Y") panels.back().y = value;
        if (name == "WIDTH") panels.back().width = value;
        if (name == "HEIGHT") panels.back().height = value;
    }
    std::erase_if(panels, [](const Area& a) { return a.width < 20 || a.height < 20; });
    return panels;
}

std::string joinedWords(const std::vector<ScreenWord>& words) {
    std::string text;
    for (const auto& word : words) text += word.text + " ";
    return text;
}

// The documents and metadata the server holds for the test's user.
struct StoredRecords {
    std::vector<std::string> documents;
    std::vector<nlohmann::json> metadatas;

    bool anyContains(const std::string& word) const {
        for (const auto& document : documents) {
            if (document.find(word) != std::string::npos) return true;
        }
        return false;
    }
};

// Velko's console, read as it comes (a reader that falls behind loses lines), each line with the
// time it was read.
class Console {
public:
    explicit Console(test::VelkoProcess& velko) : velko_(velko) {}

    // Reads for `duration`.
    void readFor(std::chrono::milliseconds duration) {
        const auto end = SteadyClock::now() + duration;
        while (SteadyClock::now() < end) readOnce();
    }
    // The first line read from `from` on that holds every one of `parts`, waiting up to `limit`.
    std::optional<std::size_t> waitFor(const std::vector<std::string>& parts,
                                       std::chrono::milliseconds limit, std::size_t from = 0) {
        const auto end = SteadyClock::now() + limit;
        do {
            for (std::size_t i = from; i < times_.size(); ++i) {
                if (holdsAll(velko_.lines()[i], parts)) return i;
            }
            readOnce();
        } while (SteadyClock::now() < end);
        return std::nullopt;
    }
    std::size_t count(const std::string& part, std::size_t from = 0) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < times_.size(); ++i) {
            if (velko_.lines()[i].find(part) != std::string::npos) ++n;
        }
        return n;
    }
    std::size_t size() const { return times_.size(); }
    SteadyClock::time_point timeOf(std::size_t line) const { return times_.at(line); }
    const std::string& line(std::size_t index) const { return velko_.lines().at(index); }

private:
    static bool holdsAll(const std::string& line, const std::vector<std::string>& parts) {
        for (const auto& part : parts) {
            if (line.find(part) == std::string::npos) return false;
        }
        return true;
    }
    void readOnce() {
        velko_.waitForLine("\x01", 20ms);
        while (times_.size() < velko_.lines().size()) times_.push_back(SteadyClock::now());
    }

    test::VelkoProcess& velko_;
    std::vector<SteadyClock::time_point> times_;
};

// What Velko's windows show, as the app prints it when sent SIGUSR1: each shown widget with a name
// or a text (its path of names, its text, its place on the screen) and the layout's faults.
class ShownWindows {
public:
    explicit ShownWindows(nlohmann::json windows) : windows_(std::move(windows)) {
        if (!windows_.is_array()) windows_ = nlohmann::json::array();
    }

    // The items whose path holds every one of `names`, in the app's order; a scrolled list's rows
    // out of sight too.
    std::vector<nlohmann::json> items(const std::vector<std::string>& names) const {
        std::vector<nlohmann::json> found;
        for (const auto& window : windows_) {
            for (const auto& item : window["items"]) {
                if (holdsAll(item["path"].get<std::string>(), names)) found.push_back(item);
            }
        }
        return found;
    }
    bool has(const std::string& name) const { return !items({name}).empty(); }
    // The non-empty texts of those items.
    std::vector<std::string> texts(const std::vector<std::string>& names) const {
        std::vector<std::string> found;
        for (const auto& item : items(names)) {
            const auto text = item["text"].get<std::string>();
            if (!text.empty()) found.push_back(text);
        }
        return found;
    }
    std::string joined(const std::vector<std::string>& names) const {
        std::string all;
        for (const auto& text : texts(names)) all += text + " | ";
        return all;
    }
    // The item in sight under `names` that says `text`.
    std::optional<nlohmann::json> withText(const std::vector<std::string>& names,
                                           const std::string& text) const {
        for (const auto& item : items(names)) {
            if (item["text"] == text && item["inSight"] == true) return item;
        }
        return std::nullopt;
    }
    std::vector<std::string> faults() const {
        std::vector<std::string> all;
        for (const auto& window : windows_) {
            for (const auto& fault : window["faults"]) all.push_back(fault.get<std::string>());
        }
        return all;
    }
    // Every path and text, for a failure's message.
    std::string describe() const {
        std::string all;
        for (const auto& window : windows_) {
            all += "\n  window " + window["window"].get<std::string>() + ":";
            for (const auto& item : window["items"]) {
                all += "\n    " + item["path"].get<std::string>() + " \"" +
                       item["text"].get<std::string>() + "\"";
            }
        }
        return all;
    }

private:
    static bool holdsAll(const std::string& path, const std::vector<std::string>& names) {
        std::vector<std::string> segments;
        std::istringstream in(path);
        for (std::string segment; std::getline(in, segment, '/');) segments.push_back(segment);
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(segments.begin(), segments.end(), name) != segments.end();
        });
    }

    nlohmann::json windows_;
};

constexpr const char* actionsRendered = "[UI RENDER] Rendering actions section with 3 actions";

class LiveCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::servicesUp())
            GTEST_SKIP() << "needs the test desktop and its services: run through scripts/test";
        display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        // The call drives the screen's one pointer and keyboard focus from start to end.
        pointer = std::make_unique<test::PointerLock>();
        // Another program's window with text of its own, which a screen question must see.
        sheet = std::make_unique<test::TextWindow>(config, "sheet", "QUARTERLY PRICING SHEET", 120,
                                                   700);
        ASSERT_TRUE(sheet->rendered());
        keyring = std::make_unique<test::PrivateKeyring>();  // takes DISPLAY away from this process
        // The desktop's notification server, on the keyring's bus (Velko asks it at launch).
        notifications = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"dunst"}, std::vector<std::string>{"DISPLAY=" + display});
        pulse = std::make_unique<test::PulseServer>();
        chroma = std::make_unique<test::ChromaServer>();
        serveTheModelAndTheWebAPI();
        storeTheSession();
    }

    void TearDown() override {
        keepConsole("");
        if (HasFailure() && velko) {
            const auto& lines = velko->lines();
            std::printf("velko's last lines:\n");
            for (auto i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
                std::printf("  %s\n", lines[i].c_str());
        }
        velko.reset();
        console.reset();
        sheet.reset();
        notifications.reset();
        pointer.reset();
        if (keychain) keychain->remove(AuthTokenStore::service, "");
    }

    // VELKO_E2E_CONSOLE names a file for the whole console of the last launch (with `suffix`).
    void keepConsole(const std::string& suffix) const {
        const char* keep = std::getenv("VELKO_E2E_CONSOLE");
        if (!keep || !velko) return;
        std::ofstream file(keep + suffix);
        for (const auto& line : velko->lines()) file << line << "\n";
    }

    void serveTheModelAndTheWebAPI() {
        web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
            return test::CannedResponse::json(R"({"status":"active"})");
        });
        web.setDefaultResponse(test::CannedResponse::json(R"({"success":true})"));
        model.on("POST", "/v1/chat/completions", [this](const test::RecordedRequest& request) {
            if (request.body.find("image_url") != std::string::npos)
                return test::ChatCompletionsReplies::completion(screenAnswer);
            if (request.body.find("meeting intelligence bullets") != std::string::npos) {
                if (summariesToFail > 0) return failedSummary(summariesToFail--);
                return test::ChatCompletionsReplies::completion(summaryAnswer);
            }
            return test::ChatCompletionsReplies::completion(actionAnswer);
        });
    }

    // The model's server failing a summary, as it answers then; the first of a run of failures
    // is slower than the 8 s cycle, as an overloaded server is.
    test::CannedResponse failedSummary(int left) const {
        auto failure = test::CannedResponse::json(
            R"({"error":{"message":"The server had an error while processing your request.",)"
            R"("type":"server_error","param":null,"code":null}})",
            500);
        if (left == failuresInARow) failure.delay = slowFailure;
        return failure;
    }
    static constexpr int failuresInARow = 2;
    static constexpr std::chrono::milliseconds slowFailure{9000};

    // When the model was asked for a summary.
    std::vector<SteadyClock::time_point> summaryRequests() const {
        std::vector<SteadyClock::time_point> times;
        for (const auto& request : model.requests()) {
            if (request.body.find("meeting intelligence bullets") != std::string::npos)
                times.push_back(request.receivedAt);
        }
        return times;
    }

    // What the windows show now, as velko prints it when asked.
    ShownWindows shownWindows() {
        const auto from = console->size();
        velko->signal(SIGUSR1);
        const auto line = console->waitFor({"[WINDOWS] "}, 5s, from);
        if (!line) return ShownWindows(nlohmann::json::array());
        const auto& text = console->line(*line);
        const auto start = text.find("[WINDOWS] ") + std::string("[WINDOWS] ").size();
        return ShownWindows(nlohmann::json::parse(text.substr(start), nullptr, false));
    }
    // Asks until `holds` is true of what is shown, for up to `limit`; answers the last reading.
    ShownWindows waitUntilShown(const std::function<bool(const ShownWindows&)>& holds,
                                std::chrono::milliseconds limit) {
        const auto end = SteadyClock::now() + limit;
        auto shown = shownWindows();
        while (!holds(shown) && SteadyClock::now() < end) {
            console->readFor(250ms);
            shown = shownWindows();
        }
        return shown;
    }
    void clickItem(const nlohmann::json& item) {
        click({item["text"].get<std::string>(), item["x"].get<int>() + item["width"].get<int>() / 2,
               item["y"].get<int>() + item["height"].get<int>() / 2});
    }
    void pressKeys(const std::string& keys) {
        ASSERT_TRUE(onDisplay("DISPLAY=" + display + " xdotool key " + keys));
    }

    // Signed in earlier: the session is restored at launch.
    void storeTheSession() {
        UserDefaults defaults(config.path() / "velko" / "settings.json");
        const User user{userId, "buyer.call@example.com", std::nullopt, User::AuthProvider::email,
                        std::chrono::system_clock::from_time_t(1'800'000'000)};
        defaults.set(AuthenticationStateManager::userDefaultsKey, *user.toJson());
        defaults.set(settings::chromaDBUrl, chroma->url());
        defaults.set("ShowWelcomeMessage", false);  // not the first call
        defaults.flush();
        keychain = std::make_unique<SecretServiceKeychain>();
        for (int i = 0; i < 100 && !keychain->isAvailable(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(keychain->isAvailable());
        keychain->setPassword(AuthTokenStore::service, "", "tok-e2e-5a1c");
    }

    void launch() {
        console.reset();
        keepConsole(".first");
        velko = std::make_unique<test::VelkoProcess>(
            VELKO_EXECUTABLE,
            test::VelkoProcess::inheritedEnvironment(
                {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                 "XDG_CONFIG_HOME=" + config.path().string(),
                 "XDG_RUNTIME_DIR=" + runtime.path().string(), "HOME=" + home.path().string(),
                 "VELKO_WEB_ORIGIN=" + web.baseUrl(), "OPENAI_BASE_URL=" + model.url("/v1"),
                 "OPENAI_API_KEY=sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY", "OMP_THREAD_LIMIT=1"}),
            std::vector<std::string>{});
        console = std::make_unique<Console>(*velko);
        ASSERT_TRUE(console->waitFor({"Velko initialization complete"}, 60s))
            << "the signed-in launch did not finish";
    }

    void quit() {
        velko->signal(SIGTERM);
        while (!velko->waitForExit(20ms)) console->readFor(20ms);
        console->readFor(100ms);
        EXPECT_TRUE(console->waitFor({"Velko stopped"}, 1s));
    }

    std::vector<ScreenWord> screenWords() {
        const auto image = config.path() / "screen.png";
        if (!onDisplay("DISPLAY=" + display + " import -window root '" + image.string() + "'"))
            return {};
        return panelWordsIn(image, velkoPanels(display));
    }

    // Reads the screen until a word starting with `word` shows, for up to `limit` of real time.
    std::optional<ScreenWord> waitForWord(const std::string& word,
                                          std::chrono::milliseconds limit = 20s) {
        const auto end = SteadyClock::now() + limit;
        do {
            for (const auto& shown : screenWords()) {
                if (shown.text.starts_with(word)) return shown;
            }
            console->readFor(200ms);
        } while (SteadyClock::now() < end);
        return std::nullopt;
    }

    void click(const ScreenWord& word) {
        ASSERT_TRUE(onDisplay("DISPLAY=" + display + " xdotool mousemove " +
                              std::to_string(word.x) + " " + std::to_string(word.y) + " click 1"));
    }

    // Listen, and what a user would wait for before speaking: the recogniser has its model and
    // keeps up with the audio, and the microphone and the call both deliver. Until then the first
    // sentence is heard only as late as the model takes to load (seconds on a loaded machine, and
    // several times that under the sanitizers), or the sound server's virtual devices take to
    // start delivering.
    void pressListen() {
        const auto listen = waitForWord("Listen");
        ASSERT_TRUE(listen) << "no Listen on the screen: " << joinedWords(screenWords());
        const auto beforeClick = console->size();
        click(*listen);
        const auto clicked = SteadyClock::now();
        for (const char* ready :
             {"Audio arriving from the microphone and the call", "Speech recognizer ready"}) {
            const auto line = console->waitFor({ready}, test::realTimeLimit(30s), beforeClick);
            ASSERT_TRUE(line) << "Listen did not lead to \"" << ready << "\"";
            const std::chrono::duration<double> after = console->timeOf(*line) - clicked;
            std::printf("%.2f s after Listen: %s\n", after.count(), ready);
        }
    }

    struct Heard {
        std::string line;
        double secondsAfterSpeech = 0;
        SteadyClock::time_point endOfSpeech;
    };

    // Plays one sentence on its side and waits for its line in the speaker-aware transcript (the
    // list the smart panel's transcript page shows), credited to `side`, holding `word`.
    std::optional<Heard> say(const char* file, bool buyer, const std::string& word) {
        const auto from = console->size();
        auto player = buyer ? pulse->playAsApplication("zoom", fixture(file))
                            : pulse->playIntoMicrophone(fixture(file));
        const auto end = SteadyClock::now() + 30s;
        while (!player->hasExited() && SteadyClock::now() < end) console->readFor(10ms);
        const auto endOfSpeech = SteadyClock::now();
        const auto line =
            console->waitFor({buyer ? "[Participant]: " : "[You]: ", word}, 45s, from);
        if (!line) return std::nullopt;
        const auto after = std::max(console->timeOf(*line), endOfSpeech) - endOfSpeech;
        Heard heard{console->line(*line), std::chrono::duration<double>(after).count(),
                    endOfSpeech};
        spoken.push_back(word);
        std::printf("heard %.2f s after the end of speech: %s\n", heard.secondsAfterSpeech,
                    heard.line.c_str());
        std::fflush(stdout);
        return heard;
    }

    StoredRecords stored() {
        const auto answer = test::serverGet(
            chroma->url(), {},
            {{"where", {{"user_id", userId}}}, {"include", {"documents", "metadatas"}}});
        StoredRecords records;
        if (!answer.contains("documents")) return records;
        for (const auto& document : answer["documents"]) records.documents.push_back(document);
        for (const auto& metadata : answer["metadatas"]) records.metadatas.push_back(metadata);
        return records;
    }

    // Seconds from the end of a sentence to its segment on the server, asked every 20 ms.
    std::optional<double> storedAfter(const Heard& heard, const std::string& word) {
        while (SteadyClock::now() < heard.endOfSpeech + 20s) {
            if (stored().anyContains(word)) {
                const std::chrono::duration<double> after = SteadyClock::now() - heard.endOfSpeech;
                std::printf("stored %.2f s after the end of speech: %s\n", after.count(),
                            word.c_str());
                std::fflush(stdout);
                return after.count();
            }
            console->readFor(20ms);
        }
        return std::nullopt;
    }

    bool waitUntilStored(const std::string& word, std::chrono::milliseconds limit) {
        const auto end = SteadyClock::now() + limit;
        do {
            if (stored().anyContains(word)) return true;
            if (console)
                console->readFor(250ms);
            else
                std::this_thread::sleep_for(250ms);
        } while (SteadyClock::now() < end);
        return false;
    }

    // The panel's actions as its first rendering from line `from` on listed them.
    std::vector<std::string> renderedActions(std::size_t from) {
        const auto rendered = console->waitFor({actionsRendered}, 40s, from);
        if (!rendered) return {};
        console->readFor(500ms);
        return actionsListedAt(*rendered);
    }

    // The line of the newest rendering of actions since line `from`: the 8 s cycle and an
    // objection render them again as the call goes on, so the first list can be gone from the
    // screen by the time of a click.
    std::optional<std::size_t> newestRendering(std::size_t from) {
        auto rendered = console->waitFor({actionsRendered}, 40s, from);
        if (!rendered) return std::nullopt;
        while (const auto later = console->waitFor({actionsRendered}, 0ms, *rendered + 1)) {
            rendered = later;
        }
        console->readFor(500ms);
        return rendered;
    }

    // "  1. <icon> <text> (type: <type>)" after the rendering's line, other threads' lines
    // possibly in between.
    std::vector<std::string> actionsListedAt(std::size_t rendered) {
        std::vector<std::string> texts;
        for (std::size_t i = rendered + 1; i < console->size() && texts.size() < 3; ++i) {
            const auto& line = console->line(i);
            const auto type = line.rfind(" (type: ");
            const auto number = "  " + std::to_string(texts.size() + 1) + ". ";
            if (!line.starts_with(number) || type == std::string::npos) continue;
            const auto text = line.substr(0, type);
            texts.push_back(text.substr(text.find(' ', number.size()) + 1));
        }
        return texts;
    }

    // The words under the panel's "Actions" heading (all words while it is not shown): an
    // objection's action repeats the words of the objection strip and of the tip above the list.
    std::vector<ScreenWord> wordsOfTheActionList() {
        auto words = screenWords();
        const auto heading = std::find_if(
            words.begin(), words.end(), [](const ScreenWord& on) { return on.text == "Actions"; });
        if (heading == words.end()) return words;
        const int top = heading->y;
        std::erase_if(words, [top](const ScreenWord& on) { return on.y <= top; });
        return words;
    }

    // A word of the action that shows once in the action list, longest first: a word shown twice
    // there could send the click to the other row.
    // Gives up early, with nothing, once the panel renders other actions after line `rendered`.
    std::optional<ScreenWord> shownWordOf(const std::string& action, std::size_t rendered) {
        std::vector<std::string> words;
        std::istringstream in(action);
        for (std::string word; in >> word;) {
            word = word.substr(0, word.find_first_of("?.,:;!'"));
            if (word.size() > 3) words.push_back(word);
        }
        std::stable_sort(words.begin(), words.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        const auto end = SteadyClock::now() + 20s;
        do {
            const auto shown = wordsOfTheActionList();
            for (const auto& word : words) {
                const auto matches = [&](const ScreenWord& on) {
                    return on.text.starts_with(word);
                };
                const auto first = std::find_if(shown.begin(), shown.end(), matches);
                if (first != shown.end() &&
                    std::count_if(shown.begin(), shown.end(), matches) == 1) {
                    return *first;
                }
            }
            console->readFor(200ms);
        } while (SteadyClock::now() < end &&
                 !console->waitFor({actionsRendered}, 0ms, rendered + 1));
        return std::nullopt;
    }

    // The screenshot the model was sent with the question, read back with Tesseract.
    std::string textOfTheScreenshotSent() {
        for (const auto& request : model.requests()) {
            const auto start = request.body.find("base64,");
            if (start == std::string::npos) continue;
            const auto end = request.body.find('"', start);
            const auto encoded = config.path() / "sent.b64";
            std::ofstream(encoded) << request.body.substr(start + 7, end - start - 7);
            const auto image = config.path() / "sent.img";
            std::system(
                ("base64 -d '" + encoded.string() + "' > '" + image.string() + "'").c_str());
            return joinedWords(wordsIn(image));
        }
        return "";
    }

    // The toolbar's Ask AI, a typed question, Return.
    void askAboutTheScreen(const std::string& question) {
        std::optional<ScreenWord> ask;
        for (const auto& word : screenWords()) {
            if (word.text.starts_with("Ask") && (!ask || word.y < ask->y)) ask = word;
        }
        ASSERT_TRUE(ask) << "no Ask AI on the toolbar";
        click(*ask);
        const auto field = waitForWord("about");
        ASSERT_TRUE(field) << "the ask panel did not open";
        click(*field);
        ASSERT_TRUE(
            onDisplay("DISPLAY=" + display + " xdotool type --delay 20 '" + question + "'"));
        ASSERT_TRUE(onDisplay("DISPLAY=" + display + " xdotool key Return"));
    }

    std::string display;
    std::unique_ptr<test::PointerLock> pointer;
    test::TemporaryFolder config, runtime, home;
    std::unique_ptr<test::PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceKeychain> keychain;
    std::unique_ptr<test::PulseServer> pulse;
    std::unique_ptr<test::ChromaServer> chroma;
    test::FakeHttpServer web;
    test::FakeHttpServer model;
    std::unique_ptr<test::TextWindow> sheet;
    std::unique_ptr<test::ChildProcess> notifications;
    std::unique_ptr<test::VelkoProcess> velko;
    std::unique_ptr<Console> console;
    std::vector<std::string> spoken;
    std::atomic<int> summariesToFail{0};
};

TEST_F(LiveCallTest, ASalesCallFromListenToQuit) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const auto beforeListen = console->size();
    ASSERT_NO_FATAL_FAILURE(pressListen());
    const auto listening = console->size();
    // The installed velko found its speech checker beside itself and had the model tried there
    // before loading it: without the checker it would load the model unchecked, and a broken one
    // could end the app.
    EXPECT_TRUE(console->waitFor({"[SPEECH] The speech model in ", " loads"}, 0ms, beforeListen))
        << "no trial load of the speech model before \"Speech recognizer ready\"";

    // Each sentence reaches the transcript, credited to the side that said it, and then the
    // server. The strict goals (0.8 s, 1 s) are bench/run's; CI's machine is shared, so the
    // figures are printed here and only an outlier fails. The outlier bounds are on our own code,
    // which runs several times slower under the sanitizers: they are stretched there.
    const auto outlier = [](std::chrono::seconds bound) {
        return std::chrono::duration<double>(test::realTimeLimit(bound)).count();
    };
    for (const auto& [file, buyer, word] : std::vector<std::tuple<const char*, bool, std::string>>{
             {"seller-1.wav", false, "proposal"}, {"buyer-1.wav", true, "budget"}}) {
        const auto heard = say(file, buyer, word);
        ASSERT_TRUE(heard) << file << " was not heard";
        EXPECT_LT(heard->secondsAfterSpeech, outlier(5s)) << heard->line;
        const auto storedSeconds = storedAfter(*heard, word);
        ASSERT_TRUE(storedSeconds) << word << " never reached the server";
        EXPECT_LT(*storedSeconds, outlier(6s));
    }

    // The 8 s cycle: the model's summary, a stage, three actions on the panel.
    EXPECT_TRUE(
        console->waitFor({"[MEETING] 8-second update: • Buyer says the price"}, 40s, listening));
    const auto actions = renderedActions(listening);
    ASSERT_EQ(actions.size(), 3u) << "three actions are rendered";
    std::optional<ScreenWord> stage;
    for (const char* name :
         {"Introduction", "Discovery", "Presentation", "Addressing", "Closing", "Follow-up"}) {
        if (!stage) stage = waitForWord(name, 1s);
    }
    EXPECT_TRUE(stage) << "no stage on the screen: " << joinedWords(screenWords());

    // The stored segments carry the user, one conversation session and their topics.
    ASSERT_TRUE(waitUntilStored("budget", 20s));
    std::set<std::string> sessions;
    bool topics = false;
    for (const auto& metadata : stored().metadatas) {
        sessions.insert(metadata.value("session_id", ""));
        topics = topics || metadata.contains("topics");
    }
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions.begin()->empty());
    EXPECT_TRUE(topics) << "no segment holds \"topics\"";

    // A click on an action: its answer types out in the response panel. A click that lands
    // while the panel renders new actions is lost, as it would be for a user, who clicks again.
    // The panel may also render new actions between reading the log and finding the row.
    std::optional<std::size_t> answered;
    for (int attempt = 0, renderedMeanwhile = 0; attempt < 3 && !answered; ++attempt) {
        const auto rendered = newestRendering(listening);
        ASSERT_TRUE(rendered) << "no actions rendered";
        const auto shown = actionsListedAt(*rendered);
        ASSERT_FALSE(shown.empty()) << "no actions listed";
        const auto row = shownWordOf(shown.front(), *rendered);
        if (!row && console->waitFor({actionsRendered}, 0ms, *rendered + 1) &&
            ++renderedMeanwhile < 5) {
            --attempt;
            continue;
        }
        ASSERT_TRUE(row) << "the action \"" << shown.front()
                         << "\" is not on the screen: " << joinedWords(screenWords());
        const auto beforeClick = console->size();
        click(*row);
        answered =
            console->waitFor({"[ACTION PANEL] Received ActionResponseGenerated"}, 15s, beforeClick);
    }
    EXPECT_TRUE(answered) << "three clicks on an action brought no answer";
    EXPECT_TRUE(waitForWord("pilot", 20s)) << joinedWords(screenWords());

    // A question about the screen: the model sees the other program's window, not Velko's panels.
    ASSERT_NO_FATAL_FAILURE(askAboutTheScreen("what is on the screen"));
    const auto end = SteadyClock::now() + 60s;
    while (textOfTheScreenshotSent().empty() && SteadyClock::now() < end) console->readFor(250ms);
    const auto sent = textOfTheScreenshotSent();
    EXPECT_NE(sent.find("PRICING"), std::string::npos) << sent;
    for (const char* own : {"Listen", "Insights", "what is on"}) {
        EXPECT_EQ(sent.find(own), std::string::npos) << own << " in: " << sent;
    }

    // The store goes away mid-call: the status line says so, the call goes on, and what was said
    // meanwhile reaches the server once it is back.
    chroma->kill();
    EXPECT_TRUE(say("seller-2.wav", false, "discount"));
    EXPECT_TRUE(waitForWord("offline", 40s)) << joinedWords(screenWords());
    chroma->restart();
    EXPECT_TRUE(waitUntilStored("discount", 60s)) << "held offline and never sent";

    // The sound server goes away and comes back: one error, then words again.
    const auto beforeOutage = console->size();
    pulse->kill();
    console->readFor(3s);
    pulse->restart();
    // Listening comes back by itself, on the capture's next attempt (1, 2, 4 s ... apart).
    EXPECT_TRUE(console->waitFor({"Audio capture resumed"}, 40s, beforeOutage));
    EXPECT_TRUE(say("buyer-2.wav", true, "competitor"))
        << "no words after the sound server's return";
    EXPECT_EQ(console->count("[Audio:", beforeOutage), 1u);

    // Nothing said is lost while Velko runs.
    EXPECT_TRUE(waitUntilStored("competitor", 60s));
    const auto records = stored();
    for (const auto& word : spoken) EXPECT_TRUE(records.anyContains(word)) << word;

    // Quit while the store is away: the last sentence is kept on this computer, but the call has
    // ended, and the next start sweeps earlier calls out of the store: it drops the sentence
    // instead of writing it back. The memory keeps the current call only.
    chroma->kill();
    EXPECT_TRUE(say("seller-3.wav", false, "week"));
    quit();
    chroma->restart();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(console->waitFor(
        {"[MEMORY] Dropped ", " segments of ended sessions kept while the server was away"}, 30s));
    quit();
    EXPECT_FALSE(stored().anyContains("week"));
}

// A call walked through every way in and out of the panels, checking after each step what they
// show (read from velko's own description of its windows) and that no row is drawn over another.
TEST_F(LiveCallTest, ThePanelsStayTrueThroughACall) {
    using Names = std::vector<std::string>;
    const Names summary{"SummarySection", "SectionItem"};
    const Names actions{"ActionRow", "ActionText"};
    const Names strip{"ObjectionIndicator"};
    const auto panelShown = [](const ShownWindows& w) { return w.has("SmartPanel"); };
    const auto threeActions = [&](const ShownWindows& w) { return w.texts(actions).size() == 3; };
    const auto liveInsights = [&](const ShownWindows& w) {
        return panelShown(w) && !w.texts(summary).empty() && threeActions(w);
    };
    // Every reading after a step: the layout holds once it has settled. A panel fits its rows a
    // turn of the loop after it makes them, so a reading taken in between is asked again.
    const auto check = [&](const char* step, const std::function<bool(const ShownWindows&)>& holds,
                           std::chrono::milliseconds limit = 20s) {
        const auto shown = waitUntilShown(
            [&](const ShownWindows& w) { return holds(w) && w.faults().empty(); }, limit);
        EXPECT_TRUE(holds(shown)) << step << ": " << shown.describe();
        EXPECT_EQ(shown.faults(), std::vector<std::string>{}) << step;
        return shown;
    };
    const auto clickText = [&](const Names& under, const std::string& text) {
        const auto item = waitUntilShown(
            [&](const ShownWindows& w) { return w.withText(under, text).has_value(); }, 10s);
        const auto found = item.withText(under, text);
        ASSERT_TRUE(found) << "no \"" << text << "\": " << item.describe();
        clickItem(*found);
    };

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(pressListen());

    // Listen with a recorded call; the buyer objects to the price.
    ASSERT_TRUE(say("seller-1.wav", false, "proposal"));
    ASSERT_TRUE(say("buyer-1.wav", true, "budget"));
    auto shown = check(
        "the call's first analysis, with an objection",
        [&](const ShownWindows& w) {
            return liveInsights(w) && w.joined(summary).find("price") != std::string::npos &&
                   w.joined(strip).find("Objection detected") != std::string::npos;
        },
        60s);

    // An action clicked: its answer beside the panel, the summary and phases it brings; closed.
    std::optional<std::size_t> answered;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        const auto rows = shownWindows().items(actions);
        ASSERT_FALSE(rows.empty());
        const auto beforeClick = console->size();
        clickItem(rows.front());
        answered =
            console->waitFor({"[ACTION PANEL] Received ActionResponseGenerated"}, 15s, beforeClick);
    }
    ASSERT_TRUE(answered) << "three clicks on an action brought no answer";
    check("an action's answer", [&](const ShownWindows& w) {
        return w.joined({"ActionResponsePanel"}).find("pilot") != std::string::npos &&
               w.joined(summary).find("Analyzed ") != std::string::npos && threeActions(w);
    });
    clickText({"ActionResponsePanel"}, "Close");
    check("the answer closed",
          [&](const ShownWindows& w) { return !w.has("ActionResponsePanel") && liveInsights(w); });

    // Ask AI with an answer: the call's actions stay beside it.
    clickText({}, "Ask AI");
    const auto field =
        waitUntilShown([](const ShownWindows& w) { return w.has("QuestionField"); }, 10s);
    ASSERT_TRUE(field.has("QuestionField")) << field.describe();
    clickItem(field.items({"QuestionField"}).front());
    ASSERT_TRUE(
        onDisplay("DISPLAY=" + display + " xdotool type --delay 20 'what is on the screen'"));
    pressKeys("Return");
    check(
        "Ask AI answered",
        [&](const ShownWindows& w) {
            return w.joined({"AIResponseText"}).find("pricing sheet.") != std::string::npos &&
                   threeActions(w);
        },
        60s);

    // Ask AI again, then Escape: the live insights come back whole.
    clickText({}, "Ask AI");
    ASSERT_TRUE(waitUntilShown([](const ShownWindows& w) { return w.has("QuestionField"); }, 10s)
                    .has("QuestionField"));
    clickItem(shownWindows().items({"QuestionField"}).front());
    pressKeys("Escape");
    check("Ask AI again and Escape",
          [&](const ShownWindows& w) { return !w.has("QuestionField") && liveInsights(w); });

    // ⌘/ twice: everything away, then back as it was.
    pressKeys("super+slash");
    check("⌘/ once",
          [](const ShownWindows& w) { return !w.has("SmartPanel") && !w.withText({}, "Pause"); });
    pressKeys("super+slash");
    check("⌘/ twice", liveInsights);

    // ⌘R twice: the panel away, then back as it was.
    pressKeys("super+r");
    check("⌘R once", [](const ShownWindows& w) { return !w.has("SmartPanel"); });
    pressKeys("super+r");
    check("⌘R twice", liveInsights);

    // The transcript page, open while a sentence is said, follows the call; so do the toolbar's
    // live words after the hot keys.
    clickText({"SmartPanel"}, "Show Transcript");
    const auto wordsBefore = check("the transcript page", [](const ShownWindows& w) {
                                 return w.has("TranscriptPage");
                             }).joined({"LiveWords"});
    ASSERT_TRUE(say("seller-2.wav", false, "discount"));
    check("a sentence said while the transcript page is open", [&](const ShownWindows& w) {
        const auto words = w.joined({"LiveWords"});
        return w.joined({"TranscriptText"}).find("discount") != std::string::npos &&
               !words.empty() && words != wordsBefore;
    });
    clickText({"TranscriptPage"}, "Back");
    check("back from the transcript page",
          [&](const ShownWindows& w) { return !w.has("TranscriptPage") && panelShown(w); });

    // The model's server fails two summaries, the first slower than the cycle: "AI analysis
    // unavailable" shows, no request overlaps another, the next waits longer, and the line goes
    // when the server answers.
    const auto beforeOutage = console->size();
    const auto asked = summaryRequests().size();
    summariesToFail = failuresInARow;
    ASSERT_TRUE(say("buyer-2.wav", true, "competitor"));
    const auto firstFailure = console->waitFor({"[MEETING] Analysis failed"}, 60s, beforeOutage);
    ASSERT_TRUE(firstFailure);
    check("the model's server failing", [](const ShownWindows& w) {
        return w.joined({"AIUnavailableIndicator"}).find("AI analysis unavailable") !=
               std::string::npos;
    });
    const auto secondFailure =
        console->waitFor({"[MEETING] Analysis failed"}, 60s, *firstFailure + 1);
    ASSERT_TRUE(secondFailure);
    ASSERT_TRUE(console->waitFor({"[MEETING] 8-second update"}, 60s, *secondFailure));
    check("the model's server answering again", [&](const ShownWindows& w) {
        return !w.has("AIUnavailableIndicator") && liveInsights(w);
    });
    const auto times = summaryRequests();
    ASSERT_GE(times.size(), asked + 3);
    const auto seconds = [](SteadyClock::duration d) {
        return std::chrono::duration<double>(d).count();
    };
    EXPECT_GE(seconds(times[asked + 1] - times[asked]), seconds(slowFailure))
        << "a summary was asked while the slow one was still under way";
    EXPECT_GE(seconds(times[asked + 2] - times[asked + 1]), 12.0)
        << "no back-off after the second failure";

    // Pause and Resume: the panel goes with the pause and the live call comes back with Resume.
    clickText({}, "Pause");
    check("Pause", [](const ShownWindows& w) {
        return !w.has("SmartPanel") && w.withText({}, "Resume").has_value();
    });
    clickText({}, "Resume");
    check("Resume", liveInsights);

    // Done, then Listen again: a new call with nothing of the last one's objection.
    clickText({}, "Pause");
    clickText({}, "Done");
    check("Done", [](const ShownWindows& w) { return w.withText({}, "Listen").has_value(); });
    clickText({}, "Listen");
    check(
        "Listen again",
        [&](const ShownWindows& w) {
            return panelShown(w) && !w.has("ObjectionIndicator") && w.texts(actions).empty() &&
                   w.joined(summary).find("Listening for conversation") != std::string::npos;
        },
        30s);
    quit();
}

}  // namespace
}  // namespace velko
