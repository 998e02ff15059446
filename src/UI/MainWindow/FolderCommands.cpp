#include "UI/MainWindow/FolderCommands.h"

#include "App/AppModel.h"

namespace FolderCommands {

// ADAPTER: AppModel::addFolder() (the chooser) and AppModel::removeFolder(folder) come with the
// shell's folder commands; until then these two do nothing.
void addWithChooser(AppModel &)
{
}

void remove(AppModel &, WatchedFolder &)
{
}

} // namespace FolderCommands
