#pragma once

#include <QCborValue>
#include <QPair>
#include <QString>
#include <QVector>

class QXmlStreamWriter;

// One XML element as BCF uses them: a name, attributes, text (for leaves)
// and children. What the review does not show is kept as these, already in
// the form that the written version's schema expects.
class kvBcfElement
{
public:
    kvBcfElement() = default;
    explicit kvBcfElement(const QString& name, const QString& text = QString())
        : name(name)
        , text(text)
    {
    }

    QString name;
    QVector<QPair<QString, QString>> attributes;
    QString text;
    QVector<kvBcfElement> children;

    bool isNull() const { return name.isEmpty(); }
    QString attribute(const QString& key) const;
    bool hasAttribute(const QString& key) const;
    void setAttribute(const QString& key, const QString& value);
    void removeAttribute(const QString& key);
    // The first child of that name, or null.
    const kvBcfElement* child(const QString& childName) const;
    QString childText(const QString& childName) const;
    QVector<const kvBcfElement*> childrenNamed(const QString& childName) const;
    kvBcfElement& append(const kvBcfElement& element);

    bool operator==(const kvBcfElement& other) const;
    bool operator!=(const kvBcfElement& other) const { return !(*this == other); }

    // Writes the element and everything under it.
    void write(QXmlStreamWriter* writer) const;

    QCborValue toCbor() const;
    // False for a value that is no element; depth bounds the nesting.
    static bool fromCbor(const QCborValue& value, kvBcfElement* element, int depth = 0);
    static constexpr int MaxDepth = 64;
};
