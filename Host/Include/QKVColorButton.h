#pragma once

#include "QKVColor.h"
#include "kvHostExport.h"

#include <QPushButton>

// A button that shows a colour and offers a colour chooser on click.
class KVHOST_EXPORT QKVColorButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QKVColorButton(QWidget* parent = nullptr, const char* name = nullptr);
    ~QKVColorButton() override;

    void setColor(const QKVColor& color);
    QKVColor getColor() const;

signals:
    // Both fire once the user has accepted a colour in the chooser.
    void userAccepted();
    void finalColorChosen(const QKVColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void chooseColor();

    QKVColor m_color;
};
