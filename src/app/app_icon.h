// The program's icon, drawn at start-up: a closed padlock over a folder.
#pragma once

#include <QIcon>

namespace pel::app {

QIcon appIcon();

}  // namespace pel::app
