#include "UI/MainWindow/FolderChooser.h"

#include "App/AppModel.h"

namespace FolderChooser {

// Tasks started and not awaited: their panels, checks and alerts are the model's.
void addFolder(AppModel &model)
{
    model.addFolder();
}

void changeSelectedFolder(AppModel &model)
{
    model.changeSelectedFolder();
}

} // namespace FolderChooser
