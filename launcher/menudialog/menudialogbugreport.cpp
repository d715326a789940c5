#include "menudialog/menudialog.h"

void MenuDialog::attachFiles() { }

void MenuDialog::sendReport() { }
