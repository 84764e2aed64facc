#include "kvSceneUnits.h"

double kvSceneUnits::millimetresPerUnit(const QString& suffix, const QVariant& unitScaleFactor)
{
    const QString kind = suffix.toLower();
    if (kind == QLatin1String("gltf") || kind == QLatin1String("glb") || kind == QLatin1String("dae")
        || kind == QLatin1String("zae"))
        return 1000.0;
    bool ok = false;
    const double centimetres = unitScaleFactor.toDouble(&ok);
    // A zero, negative or absurd factor is a broken file, not a unit.
    if (unitScaleFactor.isValid() && ok && centimetres > 1e-9 && centimetres < 1e9)
        return centimetres * 10.0;
    return 1.0;
}
