#pragma once

#include "kvHostExport.h"

#include <QWidget>

class QDoubleSpinBox;
class QSlider;

// A slider over a double value with a numeric field beside it. The upper end
// is the property "maxValue" (set, for example, as a dynamic property in a form).
class KVHOST_EXPORT QKVSlider : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    // Shown after the number, e.g. a unit; the value stays a plain number.
    Q_PROPERTY(QString suffix READ suffix WRITE setSuffix)
public:
    explicit QKVSlider(QWidget* parent = nullptr, const char* name = nullptr);
    ~QKVSlider() override;

    double value() const;
    void setValue(double value);
    double maxValue() const;
    void setMaxValue(double maxValue);
    double minValue() const;
    void setMinValue(double minValue);
    QString suffix() const;
    void setSuffix(const QString& suffix);

signals:
    void valueChanged(double value);

protected:
    bool event(QEvent* event) override;

private:
    void syncFromSlider(int position);
    void syncFromField(double value);

    QSlider* m_slider = nullptr;
    QDoubleSpinBox* m_field = nullptr;
};
