/*
 * Makes the embedded Qt resources loadable.
 */
#include "uiresources.h"

#include <QtGlobal>

void InitUiResources()
{
    // The macro fails to link inside a namespace.
    Q_INIT_RESOURCE(glimtrace);
}
