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
inline constexpr std::string_view MarkGood = "○";
inline constexpr std::string_view MarkBad = "△";
inline constexpr std::string_view MarkMissing = "×";

inline constexpr std::string_view EngineOpenFailed = "暗号エンジンオープン失敗";
inline constexpr std::string_view MakingKey = "解除キーを作製中";
inline constexpr std::string_view KeyFailed = "解除キーの作製に失敗";
inline constexpr std::string_view WrongKey = "不正な解除キーと判断";
inline constexpr std::string_view ListError = "元データリストエラー";
inline constexpr std::string_view OverwriteSurvey = "ファイルの上書き調査";
inline constexpr std::string_view GettingInfo = "ファイルの情報を取得中";
inline constexpr std::string_view OwnFileCheck = "自己ファイルエラーチェック";
inline constexpr std::string_view CannotOpenSuffix = "が開けない";
inline constexpr std::string_view Incomplete = "ファイルが完全ではありません";
inline constexpr std::string_view DecodeStart = "Decode開始";
// The numbered "file error" lines, each for one cause of a failed job:
// the next volume could not be opened again while the volumes were checked,
inline constexpr std::string_view VolumeCheckNextOpenFailed = "ファイルエラー1";
// the payload's first volume could not be opened (or has no data range),
inline constexpr std::string_view PayloadFirstVolumeFailed = "ファイルエラー2";
// the first selected entry's output could not be opened,
inline constexpr std::string_view FirstOutputOpenFailed = "ファイルエラー3";
// a later volume of the payload could not be opened (or has no data range),
inline constexpr std::string_view PayloadNextVolumeFailed = "ファイルエラー4";
// a later entry's output could not be opened, or an entry's cabinet did not
// unpack, or its finished file could not be put in place,
inline constexpr std::string_view EntryFailed = "ファイルエラー5";
// the first written file could not be opened for its checksum check,
inline constexpr std::string_view FileCheckFirstOpenFailed = "ファイルエラー6";
// a later written file could not be opened for its checksum check.
inline constexpr std::string_view FileCheckNextOpenFailed = "ファイルエラー7";
inline constexpr std::string_view CrcStart = "CRCチェック開始";
inline constexpr std::string_view CrcEnd = "CRCチェック終了";
inline constexpr std::string_view AllFilesGood = "全ファイル正常";
inline constexpr std::string_view SomeFilesFailed = "Decode失敗ファイルあり";
inline constexpr std::string_view DecodeDone = "Decode完了";
inline constexpr std::string_view Interrupted = "処理を中断";

// Lines of this implementation where the job refuses what it cannot do safely.
// A name that would leave the destination folder: "不正なファイル名" + name.
inline constexpr std::string_view UnsafeNamePrefix = "不正なファイル名：";
// A name with a control character is refused with UnsafeNamePrefix too.
// A name whose path would pass the system's path limit: "長すぎるファイル名：" + name.
inline constexpr std::string_view NameTooLongPrefix = "長すぎるファイル名：";
// A name whose folder below the destination is a symbolic link, which is
// never followed: "リンクを通るファイル名：" + name.
inline constexpr std::string_view LinkInPathPrefix = "リンクを通るファイル名：";
// A name that stands for one of the archive's own volume files, which the job
// never writes: "書庫自身のファイル名：" + name.
inline constexpr std::string_view OwnVolumePrefix = "書庫自身のファイル名：";
// An output file that could not be written whole (full disk, size limit):
// name + "の書き込みに失敗".
inline constexpr std::string_view WriteFailedSuffix = "の書き込みに失敗";
// The data of the volumes ends before every entry received its stored length.
inline constexpr std::string_view StreamShort = "データが途中で終わっています";

// The overwrite question, around the destination folder and the list of paths.
inline constexpr std::string_view OverwriteHead = "指定された「";
inline constexpr std::string_view OverwriteTail =
    "」内には既に以下のファイルが存在します。\n上書きしてもよろしいですか？\n\n";
// "<その他 %uつのファイル>"
inline constexpr std::string_view OthersHead = "<その他 ";
inline constexpr std::string_view OthersTail = "つのファイル>";

inline constexpr std::string_view ChecksumQuestion = "ファイルのCRCチェックをしますか？";
inline constexpr std::string_view Caption = "Pelmarine自己復号";
inline constexpr std::string_view ResultFinished = "Decode終了";
inline constexpr std::string_view ResultFailed = "Decode失敗";
inline constexpr std::string_view ResultDeclined = "Decode中断";
}  // namespace lines

// A UTF-8 literal of this file as CP932 bytes (every literal above converts).
Bytes cp932Text(std::string_view utf8);

}  // namespace pel::decode
