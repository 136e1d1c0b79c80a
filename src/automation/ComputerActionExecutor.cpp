/*
 * Turns the model's computer-use tool calls into synthetic mouse, keyboard and scroll events
 * through deps_.input. executeToolUse checks a tool_use block and passes its input to
 * performComputerAction, which picks a handler by the action string from a fixed table. Each
 * handler returns a short text of what it did, or throws AutomationError with a numeric code.
 * Coordinates arrive in ModelDisplay space and are converted with the bounds of the ScreenData
 * passed in. press and release keep the held button in held_, so that when a handler throws,
 * performComputerAction lets go of it before rethrowing.
 */
#include "automation/ComputerActionExecutor.h"

#include <algorithm>
#include <map>
#include "platform/Json.h"

#include "automation/AutomationError.h"
#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Utf8.h"

namespace velko::automation {

using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// The three overloads format model points, screen points and raw numbers the same way, as "(x,
// y)", for logs and result texts.
std::string pair(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

std::string pair(const ModelPoint& p) {
    return pair(p.x, p.y);
}

std::string pair(const ScreenPoint& p) {
    return pair(p.x, p.y);
}

// A list of exactly two whole numbers; anything else counts as missing.
std::optional<ModelPoint> modelPoint(const json& input, const char* key) {
    const auto found = input.find(key);
    if (found == input.end() || !found->is_array() || found->size() != 2) return std::nullopt;
    const auto& x = (*found)[0];
    const auto& y = (*found)[1];
    if (!x.is_number_integer() || !y.is_number_integer()) return std::nullopt;
    return ModelPoint{x.get<std::int64_t>(), y.get<std::int64_t>()};
}

// A missing key and a non-string value both count as absent.
std::optional<std::string> textField(const json& input, const char* key) {
    const auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A missing or non-integer value becomes 0, so a scroll without delta_x does not scroll sideways.
std::int64_t wholeNumber(const json& input, const char* key) {
    const auto found = input.find(key);
    return found != input.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Adds half a click with the delta's sign before the truncating division, so upward and downward
// deltas round to the nearest whole click alike. The result is then clamped to plus or minus
// maxWheelClicks.
int wheelClicks(std::int64_t pixels) {
    const auto half = ComputerActionExecutor::pixelsPerWheelClick / 2;
    const auto clicks =
        (pixels + (pixels < 0 ? -half : half)) / ComputerActionExecutor::pixelsPerWheelClick;
    return static_cast<int>(std::clamp<std::int64_t>(
        clicks, -ComputerActionExecutor::maxWheelClicks, ComputerActionExecutor::maxWheelClicks));
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

// Re-encodes one decoded code point as UTF-8 for the text of an error.
std::string encodedCharacter(char32_t c) {
    std::string text;
    Utf8::append(text, c);
    return text;
}

}  // namespace

// Checks in this order: a string name and an object input (2002), then an action (2004). Only
// after logging does a name other than "computer" fail (2003).
std::string ComputerActionExecutor::executeToolUse(const json& block, const ScreenData& screen) {
    const auto name = block.is_object() ? textField(block, "name") : std::nullopt;
    const auto input = block.is_object() ? block.find("input") : block.end();
    if (!name || input == block.end() || !input->is_object()) {
        throw AutomationError(2002, "Invalid tool use format");
    }
    const auto action = textField(*input, "action");
    if (!action) throw AutomationError(2004, "No action specified in tool use");
    Log::print("🎯 [CLAUDE FORCED] Executing: " + *name + " with action: " + *action);
    Log::print("🎯 [CLAUDE FORCED] Full input: " + input->dump());
    if (*name != "computer") throw AutomationError(2003, "Unknown tool: " + *name);
    return performComputerAction(*input, screen);
}

std::string ComputerActionExecutor::performComputerAction(const json& input,
                                                          const ScreenData& screen) {
    using Operation =
        std::function<std::string(ComputerActionExecutor&, const json&, const ScreenData&)>;
    const auto click = [](MouseButton button) -> Operation {
        return [button](auto& self, const json& in, const ScreenData& s) {
            return self.performClick(in, s, button);
        };
    };
    const auto typing = [](auto& self, const json& in, const ScreenData&) {
        return self.typeText(in);
    };
    const auto key = [](auto& self, const json& in, const ScreenData&) {
        return self.pressKey(in);
    };
    // Built once, on first use. Several spellings share one handler, so "type", "text_input",
    // "text" and "typing" all type.
    static const std::map<std::string, Operation> operations = {
        {"click", click(MouseButton::left)},
        {"left_click", click(MouseButton::left)},
        {"right_click", click(MouseButton::right)},
        {"mouse_move",
         [](auto& self, const json& in, const ScreenData& s) { return self.moveMouse(in, s); }},
        {"double_click", [](auto& self, const json& in,
                            const ScreenData& s) { return self.performDoubleClick(in, s); }},
        {"type", typing},
        {"text_input", typing},
        {"text", typing},
        {"typing", typing},
        {"key", key},
        {"key_press", key},
        {"keypress", key},
        {"screenshot",
         [](auto& self, const json&, const ScreenData&) { return self.takeScreenshot(); }},
        {"scroll",
         [](auto& self, const json& in, const ScreenData&) { return self.performScroll(in); }},
        {"drag",
         [](auto& self, const json& in, const ScreenData& s) { return self.performDrag(in, s); }},
    };
    // The action is checked again here because testSimpleClick calls this directly, without
    // executeToolUse.
    const auto action = input.is_object() ? textField(input, "action") : std::nullopt;
    if (!action) throw AutomationError(2004, "No action specified");
    Log::print("🎯 [COMPUTER ACTION] Performing: " + *action);
    const auto operation = operations.find(*action);
    if (operation == operations.end()) throw AutomationError(2005, "Unknown action: " + *action);
    try {
        return operation->second(*this, input, screen);
    } catch (...) {
        // A stopped run, or a failed event, must not leave the user's button down.
        releaseHeldButton();
        throw;
    }
}

// A present, well-formed coordinate outside ModelDisplay throws 2006. A missing or malformed one,
// such as [10.5, 20], falls back to defaultClickTarget instead of failing.
ModelPoint ComputerActionExecutor::clickTarget(const json& input, const ScreenData& screen) {
    if (const auto point = modelPoint(input, "coordinate")) {
        if (!ModelDisplay::contains(*point)) {
            throw AutomationError(
                2006, "Click coordinates " + pair(*point) + " are outside screen bounds");
        }
        return *point;
    }
    const auto target = defaultClickTarget(screen);
    Log::print("🔄 [CLICK] No coordinates provided, using default target: " + pair(target));
    return target;
}

std::string ComputerActionExecutor::performClick(const json& input, const ScreenData& screen,
                                                 MouseButton button) {
    return postClick(clickTarget(input, screen), screen, button);
}

// The button is held for 100 ms. A cancellation during that pause throws with held_ still set, so
// performComputerAction releases it.
std::string ComputerActionExecutor::postClick(ModelPoint point, const ScreenData& screen,
                                              MouseButton button) {
    const auto position = convertToScreenCoordinates(point, screen);
    Log::print("🖱️ [CLICK] Clicking at Claude coords: " + pair(point) +
               " -> screen coords: " + pair(position));
    press(position, button, 2007, "Failed to create mouse events");
    pause(100ms);
    release(button, 2007, "Failed to create mouse events");
    Log::print("✅ [CLICK] Successfully clicked at " + pair(point));
    return std::string(button == MouseButton::left ? "Clicked" : "Right-clicked") +
           " at coordinates " + pair(point);
}

// Goes through clickTarget, so with no coordinate the pointer moves to the default target rather
// than failing; no button is touched.
std::string ComputerActionExecutor::moveMouse(const json& input, const ScreenData& screen) {
    const auto point = clickTarget(input, screen);
    const auto position = convertToScreenCoordinates(point, screen);
    if (!deps_.input.moveTo(position.x, position.y)) {
        throw AutomationError(2007, "Failed to create mouse events");
    }
    return "Moved mouse to coordinates " + pair(point);
}

ModelPoint ComputerActionExecutor::defaultClickTarget(const ScreenData& screen) {
    // Matched case-sensitively against the OCR text. A screen whose text contains "Calendar" gets
    // the fixed point; every other screen gets the centre of the declared display.
    const bool calendar =
        screen.extractedText && screen.extractedText->find("Calendar") != std::string::npos;
    return calendar ? ModelPoint{150, 100} : ModelDisplay::centre();
}

ScreenPoint ComputerActionExecutor::convertToScreenCoordinates(ModelPoint point,
                                                               const ScreenData& screen) {
    // ModelDisplay::toScreen maps from the declared display onto the given bounds; in the agent
    // loop these are the bounds of its first capture.
    const auto position = ModelDisplay::toScreen(point, screen.screenBounds);
    Log::print("🔧 [COORDINATE] Claude: " + pair(point) + " -> screen: " + pair(position));
    return position;
}

// Unlike a click, a double click has no default target: a missing or malformed coordinate throws
// 2006. Each of the two clicks holds for 50 ms and is followed by 100 ms.
std::string ComputerActionExecutor::performDoubleClick(const json& input,
                                                       const ScreenData& screen) {
    const auto point = modelPoint(input, "coordinate");
    if (!point) throw AutomationError(2006, "Invalid double-click coordinates");
    if (!ModelDisplay::contains(*point)) {
        throw AutomationError(2006,
                              "Click coordinates " + pair(*point) + " are outside screen bounds");
    }
    const auto position = convertToScreenCoordinates(*point, screen);
    Log::print("🖱️ [DOUBLE-CLICK] Double-clicking at " + pair(*point) +
               " -> screen: " + pair(position));
    for (int click = 0; click < 2; ++click) {
        press(position, MouseButton::left, 2007, "Failed to create double-click events");
        pause(50ms);
        release(MouseButton::left, 2007, "Failed to create double-click events");
        pause(100ms);
    }
    return "Double-clicked at coordinates " + pair(*point);
}

// Characters are decoded from UTF-8 and sent one by one with 50 ms between them. A cancellation
// during a pause stops after the characters already sent.
std::string ComputerActionExecutor::typeText(const json& input) {
    const auto text = textField(input, "text");
    if (!text) throw AutomationError(2009, "No text to type");
    Log::print("⌨️ [TYPE] Typing: '" + *text + "'");
    const auto characters = Utf8::decodeAll(*text);
    // Refused before the first key, so that nothing is half typed.
    for (char32_t c : characters) {
        if (!deps_.input.canType(c))
            throw AutomationError(2011, "Unknown key: " + encodedCharacter(c));
    }
    for (char32_t c : characters) {
        if (!deps_.input.typeCharacter(c))
            throw AutomationError(2012, "Failed to create key events");
        pause(50ms);
    }
    Log::print("✅ [TYPE] Successfully typed: '" + *text + "'");
    return "Typed text: '" + *text + "'";
}

// "key" is read first, and "text" only when "key" is absent. Anything containing "ctrl+", "cmd+"
// or "command+", in any case, goes to performShortcut. Other names are looked up lowercased, so
// "Enter" and "RETURN" both press Return, and an unlisted name throws 2011.
std::string ComputerActionExecutor::pressKey(const json& input) {
    auto key = textField(input, "key");
    if (!key) key = textField(input, "text");
    if (!key) throw AutomationError(2010, "No key specified in input: " + input.dump());
    Log::print("🔑 [KEY] Pressing key: " + *key);
    const auto lowered = Text::lowercased(*key);
    if (containsAny(lowered, {"ctrl+", "cmd+", "command+"})) return performShortcut(*key);
    static const std::map<std::string, std::string> named = {{"return", "Return"},
                                                             {"enter", "Return"},
                                                             {"tab", "Tab"},
                                                             {"space", "space"},
                                                             {"escape", "Escape"},
                                                             {"delete", "BackSpace"},
                                                             {"backspace", "BackSpace"},
                                                             {"n", "n"}};
    const auto keysym = named.find(lowered);
    if (keysym == named.end()) throw AutomationError(2011, "Unknown key: " + *key);
    if (!deps_.input.pressKey(keysym->second, false)) {
        throw AutomationError(2012, "Failed to create key events");
    }
    Log::print("✅ [KEY] Successfully pressed: " + *key);
    return "Pressed key: " + *key;
}

// "cmd+" means the application shortcut on this desktop, which is Control, as "ctrl+" does.
std::string ComputerActionExecutor::performShortcut(const std::string& shortcut) {
    Log::print("⌨️ [SHORTCUT] Performing: " + shortcut);
    // Spaces are removed, and the key is what follows the last '+': "Cmd + V" becomes "cmd+v" and
    // presses v. In "ctrl+shift+a" only a is passed on. Callers reach this only with a '+'
    // present, so rfind always finds one.
    auto lowered = Text::lowercased(shortcut);
    std::erase(lowered, ' ');
    const auto key = lowered.substr(lowered.rfind('+') + 1);
    if (key != "a" && key != "n" && key != "c" && key != "v") {
        throw AutomationError(2013, "Unknown shortcut key: " + key);
    }
    if (!deps_.input.pressKey(key, true)) {
        throw AutomationError(2014, "Failed to create shortcut events");
    }
    Log::print("✅ [SHORTCUT] Successfully executed: " + shortcut);
    return "Executed keyboard shortcut: " + shortcut;
}

// The fresh capture is not handed to the model or to later actions; only the size of its bounds
// goes into the result text.
std::string ComputerActionExecutor::takeScreenshot() {
    Log::print("📸 [SCREENSHOT] Taking new screenshot...");
    const auto capture = deps_.captureScreenWithOCR();
    const auto size = std::to_string(static_cast<std::int64_t>(capture.screenBounds.width)) + "x" +
                      std::to_string(static_cast<std::int64_t>(capture.screenBounds.height));
    Log::print("✅ [SCREENSHOT] Screenshot captured: " + size);
    return "Screenshot taken: " + size;
}

std::string ComputerActionExecutor::performScroll(const json& input) {
    const auto dy = wholeNumber(input, "delta_y");
    const auto dx = wholeNumber(input, "delta_x");
    Log::print("📜 [SCROLL] Scrolling deltaX: " + std::to_string(dx) +
               ", deltaY: " + std::to_string(dy));
    // Vertical clicks are passed first and horizontal clicks second.
    if (!deps_.input.scrollWheel(wheelClicks(dy), wheelClicks(dx))) {
        throw AutomationError(2017, "Failed to create scroll event");
    }
    Log::print("✅ [SCROLL] Successfully scrolled");
    return "Scrolled deltaX: " + std::to_string(dx) + ", deltaY: " + std::to_string(dy);
}

// Both points must be well-formed and inside the display before anything moves. If the move fails
// after the press, the 2020 error passes through performComputerAction, which releases the left
// button recorded in held_.
std::string ComputerActionExecutor::performDrag(const json& input, const ScreenData& screen) {
    const auto start = modelPoint(input, "startCoordinate");
    const auto end = modelPoint(input, "endCoordinate");
    if (!start || !end || !ModelDisplay::contains(*start) || !ModelDisplay::contains(*end)) {
        throw AutomationError(2018, "Invalid drag coordinates");
    }
    const auto from = convertToScreenCoordinates(*start, screen);
    const auto to = convertToScreenCoordinates(*end, screen);
    Log::print("🖱️ [DRAG] From " + pair(*start) + " to " + pair(*end));
    press(from, MouseButton::left, 2019, "Failed to create drag start event");
    pause(100ms);
    if (!deps_.input.moveTo(to.x, to.y)) throw AutomationError(2020, "Failed to create drag event");
    pause(100ms);
    release(MouseButton::left, 2021, "Failed to create drag end event");
    const auto route = "from " + pair(*start) + " to " + pair(*end);
    Log::print("✅ [DRAG] Successfully dragged " + route);
    return "Dragged " + route;
}

// held_ is recorded only after both the move and the button-down succeed, and releaseHeldButton
// relies on it later.
void ComputerActionExecutor::press(const ScreenPoint& at, MouseButton button, std::int64_t code,
                                   const char* failure) {
    if (!deps_.input.moveTo(at.x, at.y) || !deps_.input.setButton(button, true)) {
        throw AutomationError(code, failure);
    }
    held_ = button;
}

// held_ is cleared only when the button-up succeeded, so a failed release leaves it set and
// performComputerAction tries once more.
void ComputerActionExecutor::release(MouseButton button, std::int64_t code, const char* failure) {
    if (!deps_.input.setButton(button, false)) throw AutomationError(code, failure);
    held_.reset();
}

// Clears held_ before trying, so the release is attempted once. A failure is only logged, never
// thrown, because this runs inside a catch that rethrows the first error.
void ComputerActionExecutor::releaseHeldButton() {
    if (!held_) return;
    const MouseButton button = *held_;
    held_.reset();
    const bool released = deps_.input.setButton(button, false);
    Log::print(released ? "🖱️ [AUTOMATION] Released the mouse button the action held"
                        : "⚠️ [AUTOMATION] Could not release the mouse button the action held");
}

// sleepFor returning false, which means the token ended the wait, becomes CancelledError for every
// caller.
void ComputerActionExecutor::pause(std::chrono::milliseconds duration) {
    if (!deps_.clock.sleepFor(duration, deps_.token)) throw CancelledError();
}

}  // namespace velko::automation
