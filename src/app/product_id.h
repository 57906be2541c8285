// The product identifier, as a key text.
//
// Linux has no registry. When the user runs Windows programs, the Wine prefix
// ($WINEPREFIX, else ~/.wine) keeps the machine's registry in the text file
// system.reg; the identifier is the value "ProductId" under the NT key path, or
// under the Windows 95 one when the prefix has no NT key.
#pragma once

#include <QString>

namespace pel::app {

struct ProductIdText {
  bool ok = false;
  // The key text shown, "ProductID:" followed by the identifier, when `ok`;
  // otherwise the message to show ("レジストリキーが開けません" or
  // "プロダクトIDを取得できません").
  QString text;
  QString identifier;  // when `ok`
};

// Reads the identifier from the system.reg of the current Wine prefix.
ProductIdText readProductIdKey();

// Reads the identifier from the given system.reg file.
ProductIdText readProductIdKeyFrom(const QString& systemRegPath);

// The Wine prefix in use: $WINEPREFIX when set and not empty, else ~/.wine.
QString winePrefix();

}  // namespace pel::app
