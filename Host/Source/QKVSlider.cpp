/*
 * Couples a slider and a number field that show one value. The field holds the value and the
 * range; the slider is only a position from 0 to 1000 across that range. Whichever part changes
 * updates the other with its signals blocked, so a change does not echo back and is announced
 * once. The range setters go through setValue() to put the slider back in step.
 */
#include "QKVSlider.h"

#include <QDoubleSpinBox>
#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace {
// Slider positions across the range; the field carries the exact value.
constexpr int kSteps = 1000;
} // namespace

QKVSlider::QKVSlider(QWidget* parent, const char* name)
    : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("slider"));
    m_slider->setRange(0, kSteps);
    m_field = new QDoubleSpinBox(this);
    m_field->setObjectName(QStringLiteral("field"));
    m_field->setDecimals(2);
    m_field->setRange(0.0, 100.0);
    // A typed number takes effect when editing ends, not at each key.
    m_field->setKeyboardTracking(false);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_field);

    connect(m_slider, &QSlider::valueChanged, this, &QKVSlider::syncFromSlider);
    connect(m_field, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &QKVSlider::syncFromField);
}

QKVSlider::~QKVSlider() = default;

double QKVSlider::value() const
{
    return m_field->value();
}

// Ignores NaN and infinity. The field clamps to its range and rounds to two decimals, and the
// slider follows the field's result rather than the argument.
void QKVSlider::setValue(double value)
{
    if (!std::isfinite(value))
        return;
    const double before = m_field->value();
    {
        const QSignalBlocker blocker(m_field);
        m_field->setValue(value);
    }
    {
        const QSignalBlocker blocker(m_slider);
        const double span = m_field->maximum() - m_field->minimum();
        // An empty range would divide by zero, so the slider then rests at 0. In a range of 10 to
        // 20, the value 12.5 gives the ratio 0.25 and position 250.
        const double ratio = span > 0.0 ? (m_field->value() - m_field->minimum()) / span : 0.0;
        m_slider->setValue(int(std::lround(ratio * kSteps)));
    }
    // Compared after clamping and rounding: setting 80.004 when the field shows 80 announces
    // nothing.
    if (m_field->value() != before)
        emit valueChanged(m_field->value());
}

double QKVSlider::maxValue() const
{
    return m_field->maximum();
}

void QKVSlider::setMaxValue(double maxValue)
{
    if (!std::isfinite(maxValue))
        return;
    const double before = m_field->value();
    {
        const QSignalBlocker blocker(m_field);
        m_field->setMaximum(maxValue);
    }
    setValue(m_field->value());
    // Lowering the maximum may already have clamped the value, which setValue() cannot notice.
    // With 80 shown and a new maximum of 50, setValue() sees 50 before and after, so the change is
    // announced here.
    if (m_field->value() != before)
        emit valueChanged(m_field->value());
}

double QKVSlider::minValue() const
{
    return m_field->minimum();
}

void QKVSlider::setMinValue(double minValue)
{
    if (!std::isfinite(minValue))
        return;
    const double before = m_field->value();
    {
        const QSignalBlocker blocker(m_field);
        m_field->setMinimum(minValue);
    }
    setValue(m_field->value());
    // As with the maximum, a value pushed up by the new minimum is announced here, not by
    // setValue().
    if (m_field->value() != before)
        emit valueChanged(m_field->value());
}

bool QKVSlider::event(QEvent* event)
{
    // A form that sets the range as a dynamic property (before the class
    // declared it) still reaches the range.
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        const QVariant value = property(name.constData());
        bool ok = false;
        const double number = value.toDouble(&ok);
        // A removed property or a value that is not a number fails the conversion and leaves the
        // range alone.
        if (ok && name == "maxValue")
            setMaxValue(number);
        else if (ok && name == "minValue")
            setMinValue(number);
    }
    return QWidget::event(event);
}

void QKVSlider::syncFromSlider(int position)
{
    const double span = m_field->maximum() - m_field->minimum();
    const double value = m_field->minimum() + span * double(position) / kSteps;
    {
        const QSignalBlocker blocker(m_field);
        m_field->setValue(value);
    }
    // Sends the field's rounded value: in a range of 0 to 1, position 254 gives 0.25.
    emit valueChanged(m_field->value());
}

void QKVSlider::syncFromField(double value)
{
    {
        // Without the block the slider's coarser step would overwrite the field: 33.33 in a range
        // of 0 to 100 becomes position 333, which would come back as 33.3.
        const QSignalBlocker blocker(m_slider);
        const double span = m_field->maximum() - m_field->minimum();
        const double ratio = span > 0.0 ? (value - m_field->minimum()) / span : 0.0;
        m_slider->setValue(int(std::lround(ratio * kSteps)));
    }
    emit valueChanged(value);
}

QString QKVSlider::suffix() const
{
    return m_field->suffix();
}

void QKVSlider::setSuffix(const QString& suffix)
{
    m_field->setSuffix(suffix);
}
