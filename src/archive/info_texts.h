// The fixed texts of the information box and of the key check, as code page
// 932 bytes (the form the core keeps texts in) and as UTF-8 (for display).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace pel::archive::texts {

// UTF-8 originals.
inline constexpr std::string_view kDamagedUtf8 = "ファイルが壊れています。\r\nデコードできません。";
inline constexpr std::string_view kTitleUtf8 = "Pelmarine自己復号(CAST-128) CAB圧縮";
inline constexpr std::string_view kNotSplitUtf8 = "分割無し\r\n";
inline constexpr std::string_view kSplitFormatUtf8 = "%uつに分割\r\n";
inline constexpr std::string_view kHintHeadingUtf8 = "↓解除キーのヒント↓\r\n";
inline constexpr std::string_view kNoHintUtf8 = "解除キーのヒント無し\r\n\r\n";
inline constexpr std::string_view kListWithheldUtf8 = "元ファイルリストが暗号化されています";
inline constexpr std::string_view kListHeadingUtf8 = "暗号化されているファイル一覧：\r\n";
inline constexpr std::string_view kWrongKeyUtf8 = "不正な解除キーと判断";

// The same texts in code page 932.
const Bytes& damaged();
const Bytes& title();
const Bytes& notSplit();
Bytes split(uint32_t parts);  // "%uつに分割\r\n" filled in
const Bytes& hintHeading();
const Bytes& noHint();
const Bytes& listWithheld();
const Bytes& listHeading();

}  // namespace pel::archive::texts
