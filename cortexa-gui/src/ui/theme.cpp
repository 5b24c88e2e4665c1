// Palette, per-frame visuals and the font atlas of the clinical look.

#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "cortexa/common/assets.hpp"
#include "cortexa/documents/pdf_canvas.hpp"

namespace cortexa::gui {

ImU32 to_imu32(Color8 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Maps each channel from 0..255 to 0..1: 255 becomes 1.0, and the dark tint's alpha of 36 becomes
// about 0.14.
ImVec4 to_imvec4(Color8 c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// ============================================================================
// Palette
// ============================================================================

ThemeColors ThemeColors::for_mode(bool light) {
  if (light) {
    // Designated initialisers must follow the order of the fields in ThemeColors, so reordering a
    // field there means moving it in both palettes here.
    return ThemeColors{
        .bg = {245, 246, 248, 255},
        .panel = {255, 255, 255, 255},
        .card = {255, 255, 255, 255},
        .card_alt = {247, 248, 250, 255},
        .border_soft = {234, 236, 240, 255},
        .border = {223, 227, 234, 255},
        .accent = {26, 109, 135, 255},
        .text = {17, 19, 21, 255},
        .text_secondary = {75, 82, 94, 255},
        .text_muted = {122, 130, 143, 255},
        .primary = {26, 109, 135, 255},
        .accent_tint = {237, 245, 247, 255},
        .success = {27, 110, 79, 255},
        .warning = {154, 91, 19, 255},
        .danger = {180, 35, 60, 255},
        .violet = {79, 70, 122, 255},
    };
  }
  return ThemeColors{
      .bg = {17, 19, 21, 255},
      .panel = {22, 24, 27, 255},
      .card = {27, 30, 34, 255},
      .card_alt = {34, 38, 43, 255},
      .border_soft = {38, 42, 48, 255},
      .border = {47, 52, 60, 255},
      .accent = {43, 140, 168, 255},
      .text = {236, 238, 242, 255},
      .text_secondary = {156, 163, 175, 255},
      .text_muted = {107, 114, 128, 255},
      .primary = {43, 140, 168, 255},
      // Translucent teal; ImGui blends straight alpha, so it stays unmultiplied.
      .accent_tint = {26, 109, 135, 36},
      .success = {61, 158, 122, 255},
      .warning = {207, 148, 56, 255},
      .danger = {209, 91, 110, 255},
      .violet = {140, 132, 181, 255},
  };
}

// No mode flag is passed: the red channel of bg tells the palettes apart, 245 giving the
// near-black text colour and 17 the teal primary. A changed palette must keep its bg red on the
// same side of 128, or the main buttons take the other fill.
Color8 primary_fill(const ThemeColors& theme) { return theme.bg.r > 128 ? theme.text : theme.primary; }

// ============================================================================
// Visuals
// ============================================================================

void apply_clinical_visuals(ImGuiStyle& style, const ThemeColors& t, bool light) {
  // The stock set comes first because it assigns all of ImGui's colours; run after the overrides
  // below, it would wipe them. Entries without an override keep the stock value.
  if (light) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  // These three interaction shades have no field in ThemeColors, so they are picked here by
  // `light`, which has to match the mode `t` was built for.
  const Color8 hovered_fill = light ? Color8{233, 237, 242, 255} : Color8{43, 48, 56, 255};
  const Color8 hovered_stroke = light ? Color8{191, 198, 209, 255} : Color8{68, 75, 86, 255};
  const Color8 active_fill = light ? Color8{223, 229, 236, 255} : Color8{51, 57, 66, 255};

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = to_imvec4(t.text);
  c[ImGuiCol_TextDisabled] = to_imvec4(t.text_muted);
  c[ImGuiCol_WindowBg] = to_imvec4(t.bg);  // the panels' background
  // Fully transparent, so a child region shows whatever its parent painted.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = to_imvec4(t.panel);  // floating windows and popups
  c[ImGuiCol_Border] = to_imvec4(t.border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = to_imvec4(t.card_alt);
  c[ImGuiCol_FrameBgHovered] = to_imvec4(hovered_fill);
  c[ImGuiCol_FrameBgActive] = to_imvec4(active_fill);
  c[ImGuiCol_Button] = to_imvec4(t.card_alt);
  c[ImGuiCol_ButtonHovered] = to_imvec4(hovered_fill);
  c[ImGuiCol_ButtonActive] = to_imvec4(active_fill);
  c[ImGuiCol_Header] = to_imvec4(t.accent_tint);
  c[ImGuiCol_HeaderHovered] = to_imvec4(hovered_fill);
  c[ImGuiCol_HeaderActive] = to_imvec4(active_fill);
  c[ImGuiCol_CheckMark] = to_imvec4(t.primary);
  c[ImGuiCol_SliderGrab] = to_imvec4(t.primary);
  c[ImGuiCol_SliderGrabActive] = to_imvec4(t.primary);
  c[ImGuiCol_Separator] = to_imvec4(t.border_soft);
  c[ImGuiCol_SeparatorHovered] = to_imvec4(hovered_stroke);
  c[ImGuiCol_SeparatorActive] = to_imvec4(t.primary);
  c[ImGuiCol_TextSelectedBg] = to_imvec4(t.accent_tint);
  c[ImGuiCol_NavHighlight] = to_imvec4(t.primary);
  c[ImGuiCol_TableRowBgAlt] = to_imvec4(t.card_alt);
  c[ImGuiCol_TableBorderLight] = to_imvec4(t.border_soft);
  c[ImGuiCol_TableBorderStrong] = to_imvec4(t.border);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);

  // Strokes and rounding are the same in both modes. Item spacing and frame padding are not
  // touched here, so the values set at start-up last across frames.
  style.WindowBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.WindowRounding = 6.0f;
  style.PopupRounding = 6.0f;
  style.ChildRounding = 6.0f;
  style.FrameRounding = 4.0f;
  style.GrabRounding = 4.0f;
}

// ============================================================================
// Fonts
// ============================================================================

namespace {

// Interface, bold and monospace candidates, first readable wins.
constexpr const char* kRegularCandidates[] = {
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/System/Library/Fonts/Supplemental/Arial.ttf",
};
constexpr const char* kBoldCandidates[] = {
    "C:\\Windows\\Fonts\\segoeuib.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
};
// When none of these can be read, the monospace sizes are baked from the regular face instead.
constexpr const char* kMonoCandidates[] = {
    "C:\\Windows\\Fonts\\consola.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};

// Pixel sizes the screens use. Plain labels are 12.5.
constexpr float kTextSizes[] = {9.0f,  10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f,
                                14.0f, 15.0f, 16.0f, 18.0f, 20.0f, 22.0f, 26.0f, 28.0f};
constexpr float kMonoSizes[] = {10.5f, 11.0f, 12.0f, 12.5f};

// One baked face with the key that clinical_font searches by. The atlas owns the ImFont, so the
// pointer is valid only until the atlas is cleared.
struct BakedFont {
  float size = 0.0f;
  bool bold = false;
  bool mono = false;
  ImFont* font = nullptr;
};
// Filled by configure_clinical_fonts_and_style and scanned by clinical_font on each lookup.
std::vector<BakedFont>& baked_fonts() {
  static std::vector<BakedFont> fonts;
  return fonts;
}

// Returns the bytes of the first path that yields any. A file that opens but is empty counts as
// unreadable, so the search moves on to the next candidate.
template <std::size_t N>
std::optional<std::vector<std::uint8_t>> first_readable(const char* const (&paths)[N], const FontFileReader& read) {
  for (const char* path : paths) {
    if (auto bytes = read(path); bytes && !bytes->empty()) return bytes;
  }
  return std::nullopt;
}

// Decodes UTF-8 into code points of the Basic Multilingual Plane (ImWchar
// is 16 bits); anything else is skipped.
std::vector<ImWchar> bmp_code_points(std::string_view text) {
  std::vector<ImWchar> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      // For "→", bytes E2 86 92, the lead byte leaves 0x2; the loop below then appends six bits at
      // a time, giving 0x86 and finally 0x2192.
      cp = b & 0x0F, len = 3;
    } else {
      len = (b & 0xF8) == 0xF0 ? 4 : 1;
      cp = 0x110000;
    }
    // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (cp < 0x10000) out.push_back(static_cast<ImWchar>(cp));
    i += len;
  }
  return out;
}

// Adds one TrueType face to the atlas. With `merge` set, its glyphs go into the font added just
// before and that font is returned, so the order of calls matters. ImGui keeps the `ranges`
// pointer until the atlas is built, so the array must outlive this call.
ImFont* add_face(ImFontAtlas& atlas, const std::vector<std::uint8_t>& bytes, float size, const ImWchar* ranges,
                 bool merge) {
  ImFontConfig cfg;
  cfg.MergeMode = merge;
  // Every face is baked at the size it is drawn at, on whole pixels: no
  // oversampling needed, and the atlas (one texture) stays small.
  cfg.OversampleH = 1;
  cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  // The atlas frees what it owns with IM_FREE, so it gets its own copy.
  void* data = IM_ALLOC(bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &cfg, ranges);
}

}  // namespace

FontFileReader system_font_reader() {
  return [](const std::filesystem::path& path) -> std::optional<std::vector<std::uint8_t>> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error part way through rejects the file, so a truncated font never reaches the atlas.
    if (in.bad()) return std::nullopt;
    return bytes;
  };
}

// Bold is looked up only when a regular face was found; otherwise both weights come from the
// built-in fallback and no system bold appears beside a built-in regular. Monospace is looked up
// on its own.
FontChoice choose_clinical_fonts(const FontFileReader& read) {
  FontChoice choice;
  choice.regular = first_readable(kRegularCandidates, read);
  if (choice.regular) choice.bold = first_readable(kBoldCandidates, read);
  choice.mono = first_readable(kMonoCandidates, read);
  return choice;
}

// clinical_glyph_ranges turns each of these into a range of its own. A new symbol in a fixed text
// has to be added here if the ranges there don't cover it, or ImGui draws its fallback glyph.
std::string_view clinical_extra_characters() {
  return "•→←↑↓↗↺≥≤±×−–—…✓✕▫№αβΓΔΨστ³²°«»µ·";
}

std::span<const ImWchar> clinical_glyph_ranges() {
  // Built once and kept for the life of the program, because the atlas holds a bare pointer to
  // this data.
  static const std::vector<ImWchar> ranges = [] {
    std::vector<ImWchar> r = {
        0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement
        0x0400, 0x052F,  // Cyrillic, Cyrillic Supplement
        0x2DE0, 0x2DFF,  // Cyrillic Extended-A
        0xA640, 0xA69F,  // Cyrillic Extended-B
        0xFFFD, 0xFFFD,  // replacement character
    };
    // The set sorts the characters and drops duplicates before they become ranges.
    std::set<ImWchar> extra;
    for (ImWchar cp : bmp_code_points(clinical_extra_characters())) extra.insert(cp);
    for (ImWchar cp : extra) {
      // ImGui reads inclusive first/last pairs, so a single character is written twice: 0x2192,
      // 0x2192.
      r.push_back(cp);
      r.push_back(cp);
    }
    r.push_back(0);
    return r;
  }();
  return ranges;
}

void configure_clinical_fonts_and_style(const FontFileReader& read) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& atlas = *io.Fonts;
  // Clearing the atlas destroys its fonts, so the registry is emptied with it; otherwise
  // clinical_font could return dangling pointers.
  atlas.Clear();
  baked_fonts().clear();
  const ImWchar* ranges = clinical_glyph_ranges().data();
  const FontChoice choice = choose_clinical_fonts(read);

  // Last fallback for Cyrillic: ImGui's own font has none, so the report
  // font built into the core is merged over it.
  std::optional<std::vector<std::uint8_t>> embedded;
  if (auto asset = find_asset(kEmbeddedFontAsset)) embedded.emplace(asset->begin(), asset->end());

  // Bakes one size. With a face, that file alone supplies the glyphs; without one, ImGui's default
  // font is added and the embedded font, if found, is merged into it. The merge has to follow at
  // once, since it targets the last font added.
  auto bake = [&](float size, const std::optional<std::vector<std::uint8_t>>& face) -> ImFont* {
    if (face) return add_face(atlas, *face, size, ranges, false);
    ImFontConfig cfg;
    cfg.SizePixels = size;
    ImFont* font = atlas.AddFontDefault(&cfg);
    if (embedded) add_face(atlas, *embedded, size, ranges, true);
    return font;
  };
  for (float size : kTextSizes) {
    baked_fonts().push_back({size, false, false, bake(size, choice.regular)});
    // A missing bold face falls back to regular, so bold requests still find an entry. The 17 text
    // sizes in two weights and the 4 monospace sizes make 38 entries.
    baked_fonts().push_back({size, true, false, bake(size, choice.bold ? choice.bold : choice.regular)});
  }
  for (float size : kMonoSizes) {
    baked_fonts().push_back({size, false, true, bake(size, choice.mono ? choice.mono : choice.regular)});
  }
  // The first font added is ImGui's default: plain 12.5.
  for (const BakedFont& f : baked_fonts()) {
    // Without FontDefault, ImGui would use the first font in the atlas, which is the 9.0 size. The
    // exact float comparison works because the size is copied unchanged from kTextSizes.
    if (f.size == 12.5f && !f.bold && !f.mono) io.FontDefault = f.font;
  }
  // Built only after all faces are added, so they share one texture.
  atlas.Build();

  ImGuiStyle& style = ImGui::GetStyle();
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(10.0f, 5.0f);
}

// Scans for the closest size within the requested kind. Monospace has no bold variant, so `bold`
// is ignored when `mono` is set.
ImFont* clinical_font(float size, bool bold, bool mono) {
  ImFont* best = nullptr;
  float best_distance = 0.0f;
  for (const BakedFont& f : baked_fonts()) {
    if (f.bold != (bold && !mono) || f.mono != mono) continue;
    const float distance = std::fabs(f.size - size);
    // The strict comparison lets the earlier entry win a tie: a request for 24 lies 2 away from
    // both 22 and 26 and gets 22.
    if (!best || distance < best_distance) {
      best = f.font;
      best_distance = distance;
    }
  }
  // Reached with no baked entry of the kind, such as before configuration; ImGui's current font is
  // returned then.
  return best ? best : ImGui::GetFont();
}

}  // namespace cortexa::gui
