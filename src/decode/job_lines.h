// The fixed texts of the decode job's progress lines and questions.
//
// They are written here in UTF-8 and turned into code page 932 bytes by
// `cp932Text` where a line is composed: inside the job a line is a CP932 byte
// string, like the names it carries, and only the window edge converts it back
// to UTF-8.
#pragma once

#include <string_view>

#include "common/bytes.h"

namespace pel::decode {

namespace lines {
// Marks that begin per-item lines, followed directly by the item's name.
inline constexpr std::string_view kMarkGood = "○";
inline constexpr std::string_view kMarkBad = "△";
inline constexpr std::string_view kMarkMissing = "×";

inline constexpr std::string_view kEngineOpenFailed = "暗号エンジンオープン失敗";
inline constexpr std::string_view kMakingKey = "解除キーを作製中";
inline constexpr std::string_view kKeyFailed = "解除キーの作製に失敗";
inline constexpr std::string_view kWrongKey = "不正な解除キーと判断";
inline constexpr std::string_view kListError = "元データリストエラー";
inline constexpr std::string_view kOverwriteSurvey = "ファイルの上書き調査";
inline constexpr std::string_view kGettingInfo = "ファイルの情報を取得中";
inline constexpr std::string_view kOwnFileCheck = "自己ファイルエラーチェック";
inline constexpr std::string_view kCannotOpenSuffix = "が開けない";
inline constexpr std::string_view kIncomplete = "ファイルが完全ではありません";
inline constexpr std::string_view kDecodeStart = "Decode開始";
// The numbered "file error" lines, each for one cause of a failed job:
// the next volume could not be opened again while the volumes were checked,
inline constexpr std::string_view kVolumeCheckNextOpenFailed = "ファイルエラー1";
// the payload's first volume could not be opened (or has no data range),
inline constexpr std::string_view kPayloadFirstVolumeFailed = "ファイルエラー2";
// the first selected entry's output could not be opened,
inline constexpr std::string_view kFirstOutputOpenFailed = "ファイルエラー3";
// a later volume of the payload could not be opened (or has no data range),
inline constexpr std::string_view kPayloadNextVolumeFailed = "ファイルエラー4";
// a later entry's output could not be opened, or an entry's cabinet did not
// unpack, or its finished file could not be put in place,
inline constexpr std::string_view kEntryFailed = "ファイルエラー5";
// the first written file could not be opened for its checksum check,
inline constexpr std::string_view kFileCheckFirstOpenFailed = "ファイルエラー6";
// a later written file could not be opened for its checksum check.
inline constexpr std::string_view kFileCheckNextOpenFailed = "ファイルエラー7";
inline constexpr std::string_view kCrcStart = "CRCチェック開始";
inline constexpr std::string_view kCrcEnd = "CRCチェック終了";
inline constexpr std::string_view kAllFilesGood = "全ファイル正常";
inline constexpr std::string_view kSomeFilesFailed = "Decode失敗ファイルあり";
inline constexpr std::string_view kDecodeDone = "Decode完了";
inline constexpr std::string_view kInterrupted = "処理を中断";

// Lines of this implementation where the job refuses what it cannot do safely.
// A name that would leave the destination folder: "不正なファイル名" + name.
inline constexpr std::string_view kUnsafeNamePrefix = "不正なファイル名：";
// A name with a control character is refused with kUnsafeNamePrefix too.
// A name whose path would pass the system's path limit: "長すぎるファイル名：" + name.
inline constexpr std::string_view kNameTooLongPrefix = "長すぎるファイル名：";
// A name whose folder below the destination is a symbolic link, which is
// never followed: "リンクを通るファイル名：" + name.
inline constexpr std::string_view kLinkInPathPrefix = "リンクを通るファイル名：";
// A name that stands for one of the archive's own volume files, which the job
// never writes: "書庫自身のファイル名：" + name.
inline constexpr std::string_view kOwnVolumePrefix = "書庫自身のファイル名：";
// An output file that could not be written whole (full disk, size limit):
// name + "の書き込みに失敗".
inline constexpr std::string_view kWriteFailedSuffix = "の書き込みに失敗";
// The data of the volumes ends before every entry received its stored length.
inline constexpr std::string_view kStreamShort = "データが途中で終わっています";

// The overwrite question, around the destination folder and the list of paths.
inline constexpr std::string_view kOverwriteHead = "指定された「";
inline constexpr std::string_view kOverwriteTail =
    "」内には既に以下のファイルが存在します。\n上書きしてもよろしいですか？\n\n";
// "<その他 %uつのファイル>"
inline constexpr std::string_view kOthersHead = "<その他 ";
inline constexpr std::string_view kOthersTail = "つのファイル>";

inline constexpr std::string_view kChecksumQuestion = "ファイルのCRCチェックをしますか？";
inline constexpr std::string_view kCaption = "Pelmarine自己復号";
inline constexpr std::string_view kResultFinished = "Decode終了";
inline constexpr std::string_view kResultFailed = "Decode失敗";
inline constexpr std::string_view kResultDeclined = "Decode中断";
}  // namespace lines

// A UTF-8 literal of this file as CP932 bytes (every literal above converts).
Bytes cp932Text(std::string_view utf8);

}  // namespace pel::decode
