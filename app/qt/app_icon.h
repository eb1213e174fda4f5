// The application's icon, drawn once: a flash disk with the station's mark.
#pragma once

#include <QIcon>

const QIcon& AppIcon();
