#include "UI/MainWindow/FolderChooser.h"

#include "App/AppModel.h"

namespace FolderChooser {

// TO WIRE: the model's chooser operations are not here yet. Once AppModel has them, these become
//     model.addFolder();
//     model.changeSelectedFolder();
// (tasks started and not awaited; their panels, checks and alerts are the model's). Until then the
// buttons do nothing.
void addFolder(AppModel &model)
{
    Q_UNUSED(model);
}

void changeSelectedFolder(AppModel &model)
{
    Q_UNUSED(model);
}

} // namespace FolderChooser
