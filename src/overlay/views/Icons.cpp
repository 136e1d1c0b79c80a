/*
 * Draws the panels' symbols from SVG fragments. source gives each symbol's child elements in 24 ×
 * 24 units. paint wraps them in an svg element whose default fill is currentColor and swaps that
 * word for the requested colour as #rrggbb. It then renders with QSvgRenderer into the target
 * rect. Colour alpha cannot travel in #rrggbb, so it is applied as painter opacity. Elements with
 * a literal hex colour keep that colour whatever colour is asked for.
 */
#include "overlay/views/Icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <string>

namespace velko::icons {

namespace {

// The brain's two halves, filled or drawn as an outline.
constexpr const char* kBrainHalves =
    "M8.5 3A3.5 3.5 0 0 0 5 6.5a3.5 3.5 0 0 0-2 6.3A3.5 3.5 0 0 0 6 19a3 3 0 0 0 5.2 1.5V4.2A3.3 "
    "3.3 0 0 0 8.5 3zM15.5 3a3.5 3.5 0 0 1 3.5 3.5 3.5 3.5 0 0 1 2 6.3A3.5 3.5 0 0 1 18 19a3 3 0 0 "
    "1-5.2 1.5V4.2A3.3 3.3 0 0 1 15.5 3z";

// 24 x 24 drawings; "currentColor" takes the colour asked for.
const char* source(Symbol symbol) {
    // Each case returns bare elements. Those without a fill of their own inherit the outer svg's
    // fill, which is the requested colour.
    switch (symbol) {
        case Symbol::pauseFill:
            return R"(<rect x="5" y="3" width="5" height="18" rx="1.5"/>)"
                   R"(<rect x="14" y="3" width="5" height="18" rx="1.5"/>)";
        case Symbol::playFill:
            return R"(<path d="M6 3.5v17a1 1 0 0 0 1.5.87l14-8.5a1 1 0 0 0 0-1.74l-14-8.5A1 1 0 0 0 6 3.5z"/>)";
        case Symbol::stopFill: return R"(<rect x="4" y="4" width="16" height="16" rx="3"/>)";
        case Symbol::sparkles:
            return R"(<path d="M10 2l1.9 5.6L17.5 9.5l-5.6 1.9L10 17l-1.9-5.6L2.5 9.5l5.6-1.9z"/>)"
                   R"(<path d="M18.5 13l.9 2.6 2.6.9-2.6.9-.9 2.6-.9-2.6-2.6-.9 2.6-.9z"/>)"
                   R"(<path d="M18 1.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z"/>)";
        case Symbol::questionmarkCircle:
            // Outline parts set fill to none and stroke to currentColor explicitly, so they draw
            // as lines. The final circle inherits the filled default.
            return R"(<circle cx="12" cy="12" r="10" fill="none" stroke="currentColor" stroke-width="1.8"/>)"
                   R"(<path d="M9.2 9.3a2.9 2.9 0 0 1 5.6 1c0 1.9-2.8 2.4-2.8 4.2" fill="none" )"
                   R"(stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>)"
                   R"(<circle cx="12" cy="17.6" r="1.2"/>)";
        case Symbol::ellipsis:
            return R"(<circle cx="5" cy="12" r="2"/><circle cx="12" cy="12" r="2"/>)"
                   R"(<circle cx="19" cy="12" r="2"/>)";
        case Symbol::xmarkCircleFill:
            return R"(<circle cx="12" cy="12" r="10"/>)"
                   R"(<path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="#1b1d25" stroke-width="2" )"
                   R"(stroke-linecap="round"/>)";
        case Symbol::brainHeadProfile:
            return R"(<path d="M13 2.5c-4.7 0-8.5 3.4-8.5 8 0 1.5.4 2.6 1 3.6L4 17.2l2.5.6V20a1.5 )"
                   R"(1.5 0 0 0 1.5 1.5h2.5V23h7.5v-5.3c2.2-1.5 3.5-4 3.5-6.7 0-4.7-3.8-8.5-8.5-8.5z" )"
                   R"(fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"/>)"
                   R"(<path d="M11 8.5a2 2 0 0 1 3.5-1.2A2 2 0 0 1 17.5 9a2 2 0 0 1-.5 3.6 2 2 0 0 1 )"
                   R"(-3 1.4 2 2 0 0 1-3-1.2A2 2 0 0 1 11 8.5z" fill="none" stroke="currentColor" )"
                   R"(stroke-width="1.3"/>)";
        case Symbol::keyboard:
            return R"(<rect x="2" y="6" width="20" height="12" rx="2" fill="none" )"
                   R"(stroke="currentColor" stroke-width="1.6"/>)"
                   R"(<path d="M5.5 9.5h1M9 9.5h1M12.5 9.5h1M16 9.5h2.5M5.5 12h1M9 12h1M12.5 12h1)"
                   R"(M16 12h1M8 15h8" stroke="currentColor" stroke-width="1.6" )"
                   R"(stroke-linecap="round"/>)";
        case Symbol::eye:
            return R"(<path d="M1.5 12S5.5 5 12 5s10.5 7 10.5 7-4 7-10.5 7S1.5 12 1.5 12z" )"
                   R"(fill="none" stroke="currentColor" stroke-width="1.8"/>)"
                   R"(<circle cx="12" cy="12" r="3.5"/>)";
        case Symbol::eyeSlash:
            return R"(<path d="M1.5 12S5.5 5 12 5s10.5 7 10.5 7-4 7-10.5 7S1.5 12 1.5 12z" )"
                   R"(fill="none" stroke="currentColor" stroke-width="1.8"/>)"
                   R"(<circle cx="12" cy="12" r="3.5"/>)"
                   R"(<path d="M3.5 2.5l17 19" stroke="currentColor" stroke-width="2" )"
                   R"(stroke-linecap="round"/>)";
        case Symbol::message:
            return R"(<path d="M12 3.5c5 0 9 3.3 9 7.5s-4 7.5-9 7.5c-1 0-2-.1-2.9-.4L4.5 20.5l1.2-4.3)"
                   R"(C4 14.9 3 13 3 11c0-4.2 4-7.5 9-7.5z" fill="none" stroke="currentColor" )"
                   R"(stroke-width="1.8" stroke-linejoin="round"/>)";
        case Symbol::messageFill:
            return R"(<path d="M12 3.5c5 0 9 3.3 9 7.5s-4 7.5-9 7.5c-1 0-2-.1-2.9-.4L4.5 20.5l1.2-4.3)"
                   R"(C4 14.9 3 13 3 11c0-4.2 4-7.5 9-7.5z"/>)";
        case Symbol::brainFill: {
            // The function-local static is built once, on first use. Its c_str stays valid after
            // return; a temporary string's pointer would dangle.
            static const std::string filled = std::string(R"(<path d=")") + kBrainHalves + "\"/>";
            return filled.c_str();
        }
        case Symbol::boltFill: return R"(<path d="M13.5 1.5L4 13.5h6.5l-1 9 9.5-12h-6.5z"/>)";
        case Symbol::rectanglePortraitAndArrowRight:
            return R"(<path d="M14 7V4.5A1.5 1.5 0 0 0 12.5 3h-8A1.5 1.5 0 0 0 3 4.5v15A1.5 1.5 0 )"
                   R"(0 0 4.5 21h8a1.5 1.5 0 0 0 1.5-1.5V17M9.5 12h12M18 8.5l3.5 3.5-3.5 3.5" )"
                   R"(fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" )"
                   R"(stroke-linejoin="round"/>)";
        case Symbol::power:
            return R"(<path d="M7 5.5a8 8 0 1 0 10 0M12 2.5v9" fill="none" stroke="currentColor" )"
                   R"(stroke-width="2" stroke-linecap="round"/>)";
        case Symbol::personCircleFill:
            // The inner parts use a fixed dark colour, not currentColor, so they stand out from
            // the filled circle whatever colour is asked for.
            return R"(<circle cx="12" cy="12" r="10.5"/>)"
                   R"(<circle cx="12" cy="9.5" r="3.5" fill="#1b1d25"/>)"
                   R"(<path d="M5.5 18.5c1.3-2.4 3.8-3.8 6.5-3.8s5.2 1.4 6.5 3.8" fill="none" )"
                   R"(stroke="#1b1d25" stroke-width="2" stroke-linecap="round"/>)";
        case Symbol::globe:
            // The group sets fill to none and the stroke for all its children at once.
            return R"(<g fill="none" stroke="currentColor" stroke-width="1.7">)"
                   R"(<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/>)"
                   R"(<path d="M3 12h18M4.5 7.5h15M4.5 16.5h15"/></g>)";
        case Symbol::brain: {
            // The outline reuses the same path data as brainFill and adds its own strokes. It is
            // built once for the same pointer-lifetime reason as above.
            static const std::string outline =
                std::string(R"(<path d=")") + kBrainHalves +
                R"(" fill="none" stroke="currentColor" stroke-width="1.7" )"
                R"(stroke-linejoin="round"/><path d="M12 8h-2.5M12 13H9M12 8h2.5M12 13h3" )"
                R"(fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)";
            return outline.c_str();
        }
    }
    // Every listed enumerator returns above. This is reached only for a value outside them, and an
    // empty fragment draws nothing.
    return "";
}

}  // namespace

void paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color) {
    const QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                                       R"(viewBox="0 0 24 24" fill="currentColor">%1</svg>)")
                            .arg(QString::fromUtf8(source(symbol)))
                            .replace("currentColor", color.name(QColor::HexRgb));
    // The SVG is built and parsed anew on every call. Nothing is cached between paints.
    QSvgRenderer renderer(svg.toUtf8());
    painter.save();
    // The alpha multiplies the painter's opacity. For example, a disabled button at 0.45 with
    // white(0.6) draws at 0.27.
    painter.setOpacity(painter.opacity() * color.alphaF());
    // The 24 × 24 view box is scaled to the target rect. A 14 × 14 close button scales it by 14 /
    // 24.
    renderer.render(&painter, rect);
    painter.restore();
}

}  // namespace velko::icons
