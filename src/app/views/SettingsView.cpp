/*
 * Builds the settings page as a glass card around a vertical-only scroll area. The scroll area's
 * content holds a title and two sections. Both audio checkboxes mirror one boolean in user
 * defaults: a click writes it through `setRemoteAudio`, and `showAudioSetting` re-reads it to set
 * both boxes and the note. The debug checkbox and its buttons follow the page's `SettingsModel`
 * through a subscription. The `make...Controls` calls must run before `addSection` and
 * `showAudioSetting`, which use the widget pointers they set.
 */
#include "app/views/SettingsView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "platform/Log.h"

namespace velko {

namespace {

// The platform's standard padding.
constexpr int kPadding = 16;

// Spells a flag as "true" or "false" for the log line in `showEvent`.
const char* text(bool value) {
    return value ? "true" : "false";
}

QLabel* titleLabel(const QString& title, double size, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setTextFormat(Qt::PlainText);
    // The weight splits at 15 points: the 17-point page title is bold, and a 13-point section
    // title is demibold.
    label->setFont(glass::font(size, size > 15 ? QFont::Bold : QFont::DemiBold));
    label->setStyleSheet("color: white; background: transparent;");
    return label;
}

// A section: its title over its rows, which sit 10 points in.
void addSection(QVBoxLayout& page, const QString& title, std::initializer_list<QWidget*> rowWidgets,
                QWidget* parent) {
    // Section titles sit 12 apart from their rows, which are indented 10 and spaced 8. The rows
    // appear in the order of `rowWidgets`.
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(12);
    column->addWidget(titleLabel(title, 13, section));
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(10, 0, 0, 0);
    rows->setSpacing(8);
    rows->setAlignment(Qt::AlignLeft);
    for (QWidget* row : rowWidgets) rows->addWidget(row);
    column->addLayout(rows);
    page.addWidget(section);
}

// Light text on the dark glass: the controls keep the platform's font.
QPalette pagePalette(QPalette palette) {
    // Works on a copy of the incoming palette, so roles not listed keep the platform's colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, QColor(235, 235, 240));
    palette.setColor(QPalette::Window, QColor(28, 30, 38));
    palette.setColor(QPalette::Button, QColor(58, 62, 76));
    palette.setColor(QPalette::Base, QColor(44, 47, 58));
    return palette;
}

}  // namespace

// `settings_` is built from `deps_`, not from the moved-from `dependencies`. This relies on
// `deps_` being declared before `settings_`.
SettingsView::SettingsView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(dependencies)),
      settings_(std::make_unique<SettingsModel>(deps_.defaults, deps_.keychain, deps_.stubServer,
                                                deps_.loop, deps_.pool)) {
    setMinimumSize(minimumPageSize);
    setMaximumSize(maximumPageSize);
    setPalette(pagePalette(palette()));
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* glass = new GlassCard(20, glass::blue(), this);
    outer->addWidget(glass);
    auto* inGlass = new QVBoxLayout(glass);
    inGlass->setContentsMargins(0, 0, 0, 0);

    scroll_ = new QScrollArea(glass);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A resizable widget stretches the content to the viewport's width, and with the horizontal
    // bar off only vertical scrolling remains.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    inGlass->addWidget(scroll_);

    // Unparented until `setWidget` below gives the content to the scroll area.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    page->setSpacing(20);
    auto* title = titleLabel("Velko Settings", 17, content);
    title->setContentsMargins(0, kPadding, 0, 0);
    page->addWidget(title, 0, Qt::AlignHCenter);

    auto* sections = new QVBoxLayout;
    sections->setSpacing(25);
    page->addLayout(sections);
    // Fills `standardAudio_`, `remoteAudio_` and `audioNote_`. Without this call, the next line
    // would add null widgets.
    makeAudioControls(content);
    addSection(*sections, "Audio Capture", {standardAudio_, remoteAudio_, audioNote_}, content);
    makeTroubleshootingControls(content);
    addSection(*sections, "Troubleshooting", {debugMode_, checkPermissions_, debugButtons_},
               content);
    // The stretch keeps sections at the top of a tall window. The trailing space is 20 + 16 = 36.
    page->addStretch();
    page->addSpacing(20 + kPadding);
    scroll_->setWidget(content);

    // Sets the boxes and note from the stored value before the first show.
    showAudioSetting();
    debugChanges_ = settings_->debugMode().subscribe([this](bool on) {
        debugMode_->setChecked(on);
        debugButtons_->setVisible(on);
    });
}

SettingsView::~SettingsView() = default;

void SettingsView::makeAudioControls(QWidget* parent) {
    standardAudio_ = new QCheckBox("Enable Standard Audio", parent);
    remoteAudio_ = new QCheckBox("Enable Remote Party Audio (Advanced)", parent);
    audioNote_ = new QLabel(parent);
    audioNote_->setTextFormat(Qt::PlainText);
    audioNote_->setFont(glass::font(10));
    audioNote_->setStyleSheet("color: rgb(52, 199, 89); background: transparent;");
    // The two switches show one setting: each writes it, and both follow at once.
    QObject::connect(standardAudio_, &QCheckBox::clicked, [this](bool on) { setRemoteAudio(!on); });
    // Unchecking either box selects the other choice. For example, unticking the remote box calls
    // `setRemoteAudio(false)`, and `showAudioSetting` then ticks the standard box.
    QObject::connect(remoteAudio_, &QCheckBox::clicked, [this](bool on) { setRemoteAudio(on); });
}

void SettingsView::makeTroubleshootingControls(QWidget* parent) {
    debugMode_ = new QCheckBox("Developer Debug Mode", parent);
    QObject::connect(debugMode_, &QCheckBox::clicked,
                     [this](bool on) { settings_->setDebugMode(on); });
    checkPermissions_ = new QPushButton("Check All Permissions", parent);
    QObject::connect(checkPermissions_, &QPushButton::clicked, [this] {
        // With no permission check supplied, the button does nothing.
        if (deps_.checkPermissions) deps_.checkPermissions();
    });

    debugButtons_ = new QWidget(parent);
    auto* row = new QHBoxLayout(debugButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    testRemoved_ = new QPushButton(QString::fromUtf8("ℹ️ Test Removed"), debugButtons_);
    testRemoved_->setDefault(true);  // the prominent one
    contextTestRemoved_ =
        new QPushButton(QString::fromUtf8("ℹ️ Context Test Removed"), debugButtons_);
    row->addWidget(testRemoved_);
    row->addWidget(contextTestRemoved_);
    // These buttons only write a log line.
    QObject::connect(testRemoved_, &QPushButton::clicked,
                     [] { Log::print("ℹ️ GPT-4 test methods removed for production"); });
    QObject::connect(contextTestRemoved_, &QPushButton::clicked, [] {
        Log::print("ℹ️ GPT-4 context test methods removed for production");
    });
}

// Writes first and then redraws from the stored value, so the two boxes never disagree.
void SettingsView::setRemoteAudio(bool remote) {
    deps_.defaults.set(settings::useRemoteAudio, remote);
    showAudioSetting();
}

void SettingsView::showAudioSetting() {
    // Reads defaults each time rather than caching, so a change made elsewhere appears on the next
    // show.
    const bool remote = deps_.defaults.get(settings::useRemoteAudio);
    standardAudio_->setChecked(!remote);
    remoteAudio_->setChecked(remote);
    audioNote_->setText(QString::fromUtf8(remote ? remoteAudioNote : standardAudioNote));
}

void SettingsView::showEvent(QShowEvent*) {
    // Each show re-syncs the audio controls, since the setting may have changed while the page was
    // hidden.
    showAudioSetting();
    Log::print(std::string("SettingsView appeared with config: GPT4=") +
               text(settings_->useGPT4().get()) +
               ", Stub=" + text(settings_->useStubServer().get()));
}

}  // namespace velko
