#include "kvSessionPreferencesGUII.h"

kvSessionPreferencesGUII::kvSessionPreferencesGUII()
    : kvPreferencesCategory(tr("Collaboration"))
{
    registerCategory();
}
