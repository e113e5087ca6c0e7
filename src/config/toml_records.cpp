// The bar record and the small records that hang directly below it.

#include <array>

#include "config/toml_engine.hpp"

namespace vindle::config::toml_detail {

namespace {

// The order of entries is part of the file format, because the array form is matched by position:
// [1, 2, 3, 4] sets top 1, right 2, bottom 3 and left 4. Swapping two entries would leave tables
// working but change what existing arrays mean.
constexpr Field<Margin> kMarginFields[] = {
    field<&Margin::top>("top"),
    field<&Margin::right>("right"),
    field<&Margin::bottom>("bottom"),
    field<&Margin::left>("left"),
};

constexpr Field<Padding> kPaddingFields[] = {
    field<&Padding::top>("top"),
    field<&Padding::right>("right"),
    field<&Padding::bottom>("bottom"),
    field<&Padding::left>("left"),
};

constexpr Field<BorderConfig> kBorderFields[] = {
    field<&BorderConfig::width>("width"),
    field<&BorderConfig::color>("color"),
    field<&BorderConfig::radius>("radius"),
};

constexpr Field<ShadowOffset> kShadowOffsetFields[] = {
    field<&ShadowOffset::x>("x"),
    field<&ShadowOffset::y>("y"),
};

// The last field is a record itself, so the array form nests: [true, "#000000", 8.0, [0.0, 2.0]]
// sets offset.y to 2.
constexpr Field<ShadowConfig> kShadowFields[] = {
    field<&ShadowConfig::enabled>("enabled"),
    field<&ShadowConfig::color>("color"),
    field<&ShadowConfig::blur>("blur"),
    field<&ShadowConfig::offset>("offset"),
};

constexpr Field<AnimationConfig> kAnimationFields[] = {
    field<&AnimationConfig::enabled>("enabled"),
    field<&AnimationConfig::duration>("duration"),
    field<&AnimationConfig::easing>("easing"),
};

constexpr Field<SeparatorConfig> kSeparatorFields[] = {
    field<&SeparatorConfig::text>("text"),
    field<&SeparatorConfig::foreground>("foreground"),
    field<&SeparatorConfig::padding>("padding"),
};

// The document's root table; the keys are also the bar record's declaration order.
constexpr Field<BarConfig> kBarFields[] = {
    field<&BarConfig::height>("height"),
    field<&BarConfig::position>("position"),
    field<&BarConfig::margin>("margin"),
    field<&BarConfig::padding>("padding"),
    field<&BarConfig::background>("background"),
    field<&BarConfig::foreground>("foreground"),
    field<&BarConfig::opacity>("opacity"),
    field<&BarConfig::fonts>("fonts"),
    field<&BarConfig::border>("border"),
    field<&BarConfig::shadow>("shadow"),
    field<&BarConfig::modules_left>("modules_left"),
    field<&BarConfig::modules_center>("modules_center"),
    field<&BarConfig::modules_right>("modules_right"),
    field<&BarConfig::animations>("animations"),
    field<&BarConfig::separator>("separator"),
    field<&BarConfig::modules>("modules"),
};

// The index matters: read_value for Position takes 0 as the top, so "top" must stay first.
constexpr std::array<std::string_view, 2> kPositionNames = {"top", "bottom"};

}  // namespace

void read_value(Margin& out, const toml::node& node) {
  out = read_record<Margin>(node, {"Margin", kMarginFields});
}

// The record is built without sight of `out` and then replaces it whole. A bar padding table with
// only top = 4 therefore ends with right and left at Padding's own 0, not at the bar's built-in 16
// and 8.
void read_value(Padding& out, const toml::node& node) {
  out = read_record<Padding>(node, {"Padding", kPaddingFields});
}

void read_value(BorderConfig& out, const toml::node& node) {
  out = read_record<BorderConfig>(node, {"BorderConfig", kBorderFields});
}

void read_value(ShadowOffset& out, const toml::node& node) {
  out = read_record<ShadowOffset>(node, {"ShadowOffset", kShadowOffsetFields});
}

// A shadow table that leaves out `enabled` switches the shadow on, since ShadowConfig starts with
// true; without a table the bar's optional shadow stays empty.
void read_value(ShadowConfig& out, const toml::node& node) {
  out = read_record<ShadowConfig>(node, {"ShadowConfig", kShadowFields});
}

void read_value(AnimationConfig& out, const toml::node& node) {
  out = read_record<AnimationConfig>(node, {"AnimationConfig", kAnimationFields});
}

// Leaving out `padding` keeps the separator's 8 on the left and right, while a partial padding
// table falls back to zeros.
void read_value(SeparatorConfig& out, const toml::node& node) {
  out = read_record<SeparatorConfig>(node, {"SeparatorConfig", kSeparatorFields});
}

void read_value(Position& out, const toml::node& node) {
  // Every index but 0 becomes Bottom, so a further name in the list would also need its own case
  // here.
  out = read_variant(node, kPositionNames) == 0 ? Position::Top : Position::Bottom;
}

// The entry point for the root table, called by parse_toml_config once the text has parsed.
void read_value(BarConfig& out, const toml::node& node) {
  out = read_record<BarConfig>(node, {"BarConfig", kBarFields});
}

}  // namespace vindle::config::toml_detail
