#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/User.h"
#include "model/SmartPanelNotifications.h"
#include "overlay/ConversationSessions.h"
#include "overlay/OverlayPanel.h"

namespace velko::test {

inline User someone() {
    User user;
    user.id = "u1";
    user.email = "a@b.example";
    return user;
}

// The conversation memory's sessions, counted; the summary is what the test sets.
class FakeSessions final : public ConversationSessions {
public:
    void startSession() override { ++starts; }
    void endConversationSession() override { ++ends; }
    std::string currentConversationSummary() const override { return summary; }
    int starts = 0;
    int ends = 0;
    std::string summary;
};

// A panel that behaves as a window does: ordering out keeps its alpha, a fade only starts (the
// manager finishes it), and a closed panel is gone from the screen.
class FakePanel final : public OverlayPanel {
public:
    FakePanel(PanelKind panelKind, bool hosted) : kind(panelKind), content(hosted) {
        frame_.size = panelCreationSize(panelKind);
    }

    bool hasContent() const override { return content; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override {
        frame_ = frame;
        ++moves;
        if (resized) resized(frame);
    }
    bool isVisible() const override { return visible; }
    void orderFront() override {
        if (closed) return;
        visible = true;
        ++ordersFront;
        raisedAt = ++*raises;
    }
    void orderOut() override { visible = false; }
    void close() override {
        closed = true;
        visible = false;
    }
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override { alpha_ = alpha; }
    void animateAlpha(double alpha, double seconds) override {
        fadeTarget = alpha;
        fadeSeconds = seconds;
    }
    void setLevel(Level value) override { level = value; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse = ignores; }
    bool ignoresMouseEvents() const override { return ignoresMouse; }
    void setAllowsKeyInput(bool allows) override {
        allowsKey = allows;
        if (!allows) key = false;
    }
    bool allowsKeyInput() const override { return allowsKey; }
    bool isKey() const override { return key; }
    void makeKey() override { key = allowsKey; }
    void resignKey() override { key = false; }
    void setVisibleInScreenCapture(bool value) override { capturable = value; }
    bool visibleInScreenCapture() const override { return capturable; }
    void setOpaque(bool value) override { opaque = value; }

    PanelKind kind;
    bool content;
    bool visible = false;
    bool closed = false;
    bool ignoresMouse = false;
    bool allowsKey = false;
    bool key = false;
    bool capturable = true;  // the platform's default until the sharing choice is applied
    bool opaque = false;
    Level level = Level::floating;
    std::optional<double> fadeTarget;
    double fadeSeconds = 0;
    int ordersFront = 0;
    int moves = 0;
    // What a window does with its content as its frame changes: resizes it at once, inside the
    // call that moved it.
    std::function<void(const Rect&)> resized;
    // The panels of one factory count their raises together: the later raised is above.
    std::shared_ptr<int> raises = std::make_shared<int>(0);
    int raisedAt = 0;

private:
    Rect frame_;
    double alpha_ = 1;
};

class FakePanelFactory final : public OverlayPanelFactory {
public:
    std::shared_ptr<OverlayPanel> makePanel(PanelKind kind) override {
        ++made[kind];
        auto panel = std::make_shared<FakePanel>(kind, !failing.contains(kind));
        panel->raises = raises;
        panels.push_back(panel);
        return panel;
    }
    std::optional<Rect> mainScreen() const override { return screen; }
    void setSettingsWindowVisibleInScreenCapture(bool visible) override {
        settingsCapturable = visible;
    }

    // The newest panel of `kind` (panels live as long as the manager keeps them).
    FakePanel& latest(PanelKind kind) const {
        for (auto it = panels.rbegin(); it != panels.rend(); ++it) {
            if ((*it)->kind == kind) return **it;
        }
        throw std::logic_error("no panel of that kind was made");
    }

    std::optional<Rect> screen = Rect{{0, 0}, {1440, 900}};
    std::set<PanelKind> failing;
    std::map<PanelKind, int> made;
    // Every panel made, kept alive so that a test can look at one the manager let go.
    std::vector<std::shared_ptr<FakePanel>> panels;
    std::optional<bool> settingsCapturable;
    std::shared_ptr<int> raises = std::make_shared<int>(0);
};

// A request for the smart panel as the recorders of posts write it.
inline std::string describeSource(const SmartPanelRequest& request) {
    return request.source ? " source=" + *request.source : std::string();
}

}  // namespace velko::test
