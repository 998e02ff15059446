#include "UI/MainWindow/FolderCommands.h"

#include "App/AppModel.h"

namespace FolderCommands {

// Each starts the model's work on the main thread and returns at once; the model asks its own
// questions and takes its turn among the other folder changes.
void addWithChooser(AppModel &model)
{
    model.addFolder();
}

void remove(AppModel &model, WatchedFolder &folder)
{
    model.removeFolder(&folder);
}

} // namespace FolderCommands
