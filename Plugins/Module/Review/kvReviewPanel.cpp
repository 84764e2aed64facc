/*
 * Joins the notes service, the 3D view and the widgets. What the user asks for goes to the
 * service, and the list, pins and lines change when its signals come back, not before. A click on
 * the model goes through m_tool, which decides whether it places a note or sets a measurement
 * point. The list's current row drives the detail pane and the lines kept on that note through
 * showSelected. updateAvailability then works out what is enabled from the services, the selection
 * and a running BCF transfer, which reports back by signal.
 */
#include "kvReviewPanel.h"

#include "kvReviewBcfTransfer.h"
#include "kvReviewNoteDialog.h"
#include "kvReviewNoteFilter.h"
#include "kvReviewNoteModel.h"
#include "kvReviewOverlay.h"

#include "ui_kvReviewPanel.h"

#include <kvReviewSessionService.h>
#include <kvSessionService.h>
#include <kvViewService.h>

#include <QAction>
#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUuid>

namespace {
// The tool's own pin: where a measurement starts.
const QString kToolOwner = QStringLiteral("review.tool");

QString newId()
{
    // Made here, not by the service, so that placeNote knows which note to wait for before it is
    // added.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

// Any of the three services may be null: the connections and the later uses test for it, and
// updateAvailability tells the user when notes or the view are missing.
kvReviewPanel::kvReviewPanel(kvReviewSessionService* notes, kvViewService* view, kvSessionService* session,
                             QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::kvReviewPanel>())
    , m_notes(notes)
    , m_view(view)
    , m_session(session)
{
    setObjectName(QStringLiteral("kvReviewPanel"));
    m_ui->setupUi(this);

    // In the whole window, so that N and M work over the view; a text field
    // takes its letters first.
    m_addNote = new QAction(tr("Add &Note"), this);
    m_addNote->setObjectName(QStringLiteral("addNoteAction"));
    m_addNote->setShortcut(QKeySequence(Qt::Key_N));
    m_addNote->setToolTip(tr("Add a note at a point you click on the model (N)"));
    m_measure = new QAction(tr("&Measure"), this);
    m_measure->setObjectName(QStringLiteral("measureAction"));
    m_measure->setShortcut(QKeySequence(Qt::Key_M));
    m_measure->setToolTip(tr("Measure the distance between two points you click on the model (M)"));
    m_cancel = new QAction(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelToolAction"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_cancel->setToolTip(tr("Stop adding a note or measuring (Esc)"));
    for (QAction* action : {m_addNote, m_measure, m_cancel}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    // The panel's own menu, as the Collaboration panel has one.
    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("reviewMenuBar"));
    // Keeps the bar inside the panel; on macOS a native one would move to the top of the screen.
    menuBar->setNativeMenuBar(false);
    m_menu = menuBar->addMenu(tr("&Notes"));
    m_menu->setObjectName(QStringLiteral("notesMenu"));
    m_menu->addActions({m_addNote, m_measure, m_cancel});
    m_menu->addSeparator();
    m_importBcf = m_menu->addAction(tr("&Import BCF..."), this, &kvReviewPanel::importBcf);
    m_importBcf->setObjectName(QStringLiteral("importBcfAction"));
    m_importBcf->setToolTip(tr("Read the topics of a BCF file (2.0, 2.1 or 3.0) as notes"));
    m_exportBcf = m_menu->addAction(tr("&Export BCF..."), this, &kvReviewPanel::exportBcf);
    m_exportBcf->setObjectName(QStringLiteral("exportBcfAction"));
    m_exportBcf->setToolTip(tr("Write the notes to a BCF 2.1 file that other review tools read"));
    m_transfer = new kvReviewBcfTransfer(this);
    // The path shown in a failure message is the one remembered at the start. One m_transferPath
    // is enough because importBcf and exportBcf refuse to start while a transfer runs.
    connect(m_transfer, &kvReviewBcfTransfer::imported, this, [this](const kvReviewBcfTransfer::Result& result) {
        bcfImported(m_transferPath, result.ok, result.notes, result.error);
    });
    connect(m_transfer, &kvReviewBcfTransfer::exported, this, [this](const kvReviewBcfTransfer::Result& result) {
        bcfExported(m_transferPath, result.ok, result.error);
    });
    // Needs the layout that setupUi installs, so setupUi has to come first.
    layout()->setMenuBar(menuBar);
    // The buttons take text, tooltip and enabled state from their actions, so the code below
    // switches the actions alone.
    m_ui->addNoteButton->setDefaultAction(m_addNote);
    m_ui->measureButton->setDefaultAction(m_measure);
    m_ui->cancelToolButton->setDefaultAction(m_cancel);
    connect(m_addNote, &QAction::triggered, this, &kvReviewPanel::startAddNote);
    connect(m_measure, &QAction::triggered, this, &kvReviewPanel::startMeasure);
    connect(m_cancel, &QAction::triggered, this, &kvReviewPanel::cancelTool);

    // The list and the note shown share the height; neither folds away.
    m_ui->notesView->setMinimumHeight(120);
    m_ui->splitter->setStretchFactor(0, 2);
    m_ui->splitter->setStretchFactor(1, 3);

    m_model = new kvReviewNoteModel(this);
    m_filter = new kvReviewNoteFilter(this);
    m_filter->setSourceModel(m_model);
    m_ui->notesView->setModel(m_filter);
    m_ui->notesView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ui->notesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->notesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The title column takes the spare width; the last section of a tree's header would otherwise
    // stretch as well.
    m_ui->notesView->header()->setStretchLastSection(false);
    m_ui->notesView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_ui->notesView->header()->setSectionResizeMode(kvReviewNoteModel::TitleColumn, QHeaderView::Stretch);
    // The selection model comes into being with setModel, so this connection has to follow it.
    connect(m_ui->notesView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &kvReviewPanel::showSelected);
    connect(m_ui->notesView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { goToNote(index.data(kvReviewNoteModel::IdRole).toString()); });
    // Entry 1 of the combo is Open, 2 is Closed and any other index shows all. reselect relies on
    // 0 meaning all, so the entries in the form have to keep this order.
    connect(m_ui->filterCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        m_filter->setShow(index == 1       ? kvReviewNoteFilter::Show::Open
                              : index == 2 ? kvReviewNoteFilter::Show::Closed
                                           : kvReviewNoteFilter::Show::All);
    });

    kvReviewNoteDetail* detail = m_ui->detail;
    connect(detail, &kvReviewNoteDetail::goToRequested, this, &kvReviewPanel::goToNote);
    connect(detail, &kvReviewNoteDetail::statusChangeRequested, this,
            [this](const QString& id, kvdReviewNote::Status status) {
                if (m_notes)
                    m_notes->setStatus(id, status);
            });
    connect(detail, &kvReviewNoteDetail::commentRequested, this, [this](const QString& id, const QString& text) {
        if (m_notes)
            m_notes->addComment(id, text);
    });
    connect(detail, &kvReviewNoteDetail::editRequested, this, &kvReviewPanel::editNote);
    connect(detail, &kvReviewNoteDetail::deleteRequested, this, &kvReviewPanel::deleteNote);

    connect(m_ui->keepMeasurementButton, &QPushButton::clicked, this, &kvReviewPanel::keepMeasurement);
    connect(m_ui->removeMeasurementButton, &QPushButton::clicked, this, &kvReviewPanel::removeMeasurement);
    // The Keep and Remove buttons depend on the chosen measurement, so a change of row has to work
    // them out anew.
    connect(m_ui->measurementsList, &QListWidget::currentRowChanged, this, &kvReviewPanel::updateAvailability);

    if (m_notes) {
        // A reset replaces both sets at once, so the notes and the measurements are both read
        // again.
        connect(m_notes, &kvReviewSessionService::notesReset, this, [this] {
            reloadNotes();
            reloadMeasurements();
        });
        connect(m_notes, &kvReviewSessionService::noteChanged, this, &kvReviewPanel::noteChanged);
        connect(m_notes, &kvReviewSessionService::noteRemoved, this, &kvReviewPanel::noteRemoved);
        connect(m_notes, &kvReviewSessionService::measurementChanged, this, &kvReviewPanel::reloadMeasurements);
        connect(m_notes, &kvReviewSessionService::measurementRemoved, this, &kvReviewPanel::reloadMeasurements);
        connect(m_notes, &kvReviewSessionService::changeRefused, this, &kvReviewPanel::showMessage);
        // The service can go while the panel is still there; what is enabled is then worked out
        // again.
        connect(m_notes, &QObject::destroyed, this, &kvReviewPanel::updateAvailability);
    }
    if (m_view) {
        connect(m_view, &kvViewService::modelClicked, this,
                [this](const QVector3D& point, const QPointF&) { modelClicked(point); });
        connect(m_view, &kvViewService::pinClicked, this, &kvReviewPanel::pinClicked);
        connect(m_view, &QObject::destroyed, this, &kvReviewPanel::updateAvailability);
    }
    m_ui->messageLabel->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_ui->messageLabel->hide();
    // The signals tell only of changes from now on; what the service already holds is fetched
    // here. updateTool then hides the empty hint and turns Cancel off.
    reloadNotes();
    reloadMeasurements();
    updateTool();
}

// Takes the panel's four sets out of the view, which may outlive it. Otherwise pins would stay
// with no panel to answer a click on them.
kvReviewPanel::~kvReviewPanel()
{
    if (m_view) {
        m_view->clearOverlay(kvReviewOverlay::notesOwner());
        m_view->clearOverlay(kvReviewOverlay::measurementsOwner());
        m_view->clearOverlay(kvReviewOverlay::selectedOwner());
        m_view->clearOverlay(kToolOwner);
    }
}

// Works everything out from the present state and keeps nothing between calls, so it can be called
// after any change. Call it whenever a service, the selection, the chosen measurement or the
// transfer changes.
void kvReviewPanel::updateAvailability()
{
    QString why;
    // A missing notes service is named first, since without it nothing here can be used. With only
    // the view missing, reading, commenting and BCF stay available.
    if (!m_notes)
        why = tr("Notes and measurements are not available: this host offers no review notes service.");
    else if (!m_view)
        why = tr("This host shows no 3D view: notes can be read and discussed here, but not placed or measured.");
    m_ui->unavailableLabel->setText(why);
    m_ui->unavailableLabel->setVisible(!why.isEmpty());

    const bool notes = m_notes;
    const bool picking = notes && m_view;
    m_addNote->setEnabled(picking);
    m_measure->setEnabled(picking);
    m_cancel->setEnabled(m_tool.isActive());
    m_ui->filterCombo->setEnabled(notes);
    m_ui->notesView->setEnabled(notes);
    m_ui->detail->setActionsEnabled(notes);
    m_ui->measurementsList->setEnabled(notes);
    const bool transferring = m_transfer && m_transfer->isRunning();
    m_importBcf->setEnabled(notes && !transferring);
    // Counts the rows of the model, not of the filter, so notes hidden by the filter can still be
    // exported.
    m_exportBcf->setEnabled(notes && !transferring && m_model->rowCount() > 0);
    const QString measurement = chosenMeasurementId();
    const QString selected = selectedNoteId();
    const kvdReviewNote* note = m_model->note(selected);
    // Keeping a measurement changes the selected note, so it needs a note the user may edit;
    // removing one needs only a chosen measurement.
    m_ui->keepMeasurementButton->setEnabled(notes && !measurement.isEmpty() && note && isOwn(*note));
    m_ui->removeMeasurementButton->setEnabled(notes && !measurement.isEmpty());
    // A tool still waiting for a click has nothing to finish with once the view or the notes are
    // gone. updateTool does not call back into this method, so there is no loop.
    if (!picking && m_tool.isActive()) {
        m_tool.cancel();
        updateTool();
    }
}

// An empty text hides the label. The service's refusals arrive here, and starting a tool or a
// transfer clears the last one.
void kvReviewPanel::showMessage(const QString& message)
{
    m_ui->messageLabel->setText(message);
    m_ui->messageLabel->setVisible(!message.isEmpty());
}

bool kvReviewPanel::isOwn(const kvdReviewNote& note) const
{
    // Outside a session the notes are this host's copy alone: all of them
    // may be changed. In one, the author's name is the session's.
    if (m_notes && !m_notes->isShared())
        return true;
    if (!m_session)
        return false;
    const QString me = m_session->getLocalUser().getUserName();
    // An empty local name matches nothing; without this test a note with no author would count as
    // the user's own.
    return !me.isEmpty() && note.author == me;
}

void kvReviewPanel::reloadNotes()
{
    // Read before setNotes: the model reset clears the list's current row.
    const QString selected = selectedNoteId();
    m_model->setNotes(m_notes ? m_notes->notes() : QVector<kvdReviewNote>());
    updatePins();
    if (!selected.isEmpty())
        reselect(selected, false);
    // Called outright because a reset clears the current row without a signal. If the selected
    // note is gone, the detail would go on showing it.
    showSelected();
}

void kvReviewPanel::noteChanged(const kvdReviewNote& note)
{
    // Read before putNote, which may move the note to another row, or let the filter drop it, and
    // so change the current row.
    QString selected = selectedNoteId();
    m_model->putNote(note);
    updatePins();
    // The note placed last has arrived: it becomes the selection, even if the filter has to be
    // opened for it. Clearing the id first makes this happen once, so later changes to the note do
    // not pull the selection back.
    if (!m_awaitedNote.isEmpty() && note.id == m_awaitedNote) {
        m_awaitedNote.clear();
        selected = note.id;
        reselect(selected, true);
    }
    // A note that leaves the filtered list stays out of it.
    if (!selected.isEmpty() && selectedNoteId() != selected)
        reselect(selected, false);
    // The current row may be the same while its note has changed, and then no signal from the list
    // refreshes the detail.
    showSelected();
}

void kvReviewPanel::noteRemoved(const QString& noteId)
{
    m_model->removeNote(noteId);
    updatePins();
    // Shows the note of the row that is current now, or none when the list has become empty.
    showSelected();
}

void kvReviewPanel::reloadMeasurements()
{
    // The rows are built anew below, so the choice is carried over by id, not by row or item.
    const QString chosen = chosenMeasurementId();
    m_measurements = m_notes ? m_notes->measurements() : QVector<kvdReviewMeasurement>();
    m_ui->measurementsList->clear();
    for (const kvdReviewMeasurement& measurement : qAsConst(m_measurements)) {
        auto* item = new QListWidgetItem(
            tr("%1 (%2)").arg(kvReviewOverlay::lengthText(measurement.length()), measurement.author),
            m_ui->measurementsList);
        item->setData(Qt::UserRole, measurement.id);
        if (measurement.color.isValid())
            item->setForeground(measurement.color.darker(110));
        if (measurement.id == chosen)
            m_ui->measurementsList->setCurrentItem(item);
    }
    // The whole set is handed over each time, so a removed measurement loses its line too.
    if (m_view)
        m_view->setSegments(kvReviewOverlay::measurementsOwner(), kvReviewOverlay::segments(m_measurements));
    updateAvailability();
}

QString kvReviewPanel::chosenMeasurementId() const
{
    const QListWidgetItem* item = m_ui->measurementsList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Takes all notes of the model, not the filtered ones, so a note hidden in the list keeps its pin.
// A click on such a pin is why selectNote may have to reveal the row.
void kvReviewPanel::updatePins()
{
    if (m_view)
        m_view->setPins(kvReviewOverlay::notesOwner(), kvReviewOverlay::pins(m_model->notes()));
}

QString kvReviewPanel::selectedNoteId() const
{
    // This index belongs to the filter, which passes the role on to the model; no mapping is
    // needed to get the id.
    const QModelIndex current = m_ui->notesView->selectionModel()->currentIndex();
    return current.isValid() ? current.data(kvReviewNoteModel::IdRole).toString() : QString();
}

void kvReviewPanel::selectNote(const QString& noteId)
{
    reselect(noteId, true);
}

// Makes the note the current row, and does nothing if the model has no such id. When the filter
// hides the note, `reveal` decides: true opens the filter, false leaves filter and selection
// alone. Updates from the session pass false, so they do not change what the user chose to see.
void kvReviewPanel::reselect(const QString& noteId, bool reveal)
{
    const int row = m_model->rowOf(noteId);
    if (row < 0)
        return;
    QModelIndex index = m_filter->mapFromSource(m_model->index(row, 0));
    if (!index.isValid() && !reveal)
        return;
    if (!index.isValid()) {
        // Hidden by the filter: show all, so that what was asked for is seen.
        m_ui->filterCombo->setCurrentIndex(0);
        // The combo's signal has already run setShow(All), so the same row now maps to a valid
        // index.
        index = m_filter->mapFromSource(m_model->index(row, 0));
    }
    // If this changes the row, currentRowChanged runs showSelected, which fills the detail.
    m_ui->notesView->selectionModel()->setCurrentIndex(index,
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_ui->notesView->scrollTo(index);
}

void kvReviewPanel::showSelected()
{
    const kvdReviewNote* note = m_model->note(selectedNoteId());
    // With nothing selected the note is null: the detail is emptied, and the empty set below takes
    // the previous note's lines out of the view.
    m_ui->detail->showNote(note, note && isOwn(*note));
    if (m_view)
        m_view->setSegments(kvReviewOverlay::selectedOwner(),
                            note ? kvReviewOverlay::segments(note->measurements) : QVector<kvdViewSegment>());
    updateAvailability();
}

void kvReviewPanel::goToNote(const QString& noteId)
{
    const kvdReviewNote* note = m_model->note(noteId);
    // A note may have no valid viewpoint; going to it then leaves the view where it is.
    if (!note || !m_view || !note->viewpoint.valid)
        return;
    m_view->setViewpoint(note->viewpoint, true);
}

void kvReviewPanel::startAddNote()
{
    if (!m_notes || !m_view)
        return;
    showMessage(QString());
    m_tool.startNote();
    updateTool();
}

void kvReviewPanel::startMeasure()
{
    if (!m_notes || !m_view)
        return;
    showMessage(QString());
    m_tool.startMeasure();
    updateTool();
}

void kvReviewPanel::cancelTool()
{
    m_tool.cancel();
    updateTool();
}

// Carries the tool's mode over to the hint, the Cancel action, the cursor and the start pin.
// m_tool does not do this itself, so call this after each step that may change its mode.
void kvReviewPanel::updateTool()
{
    QString hint;
    switch (m_tool.mode()) {
    case kvReviewTool::Mode::None:
        break;
    case kvReviewTool::Mode::PlaceNote:
        hint = tr("Click on the model where the note belongs. Esc cancels.");
        break;
    case kvReviewTool::Mode::MeasureFrom:
        hint = tr("Click the first point of the measurement on the model. Esc cancels.");
        break;
    case kvReviewTool::Mode::MeasureTo:
        hint = tr("Click the second point of the measurement. Esc cancels.");
        break;
    }
    m_ui->hintLabel->setText(hint);
    m_ui->hintLabel->setVisible(!hint.isEmpty());
    m_cancel->setEnabled(m_tool.isActive());
    if (m_view) {
        if (QWidget* widget = m_view->viewWidget()) {
            if (m_tool.isActive())
                widget->setCursor(Qt::CrossCursor);
            else
                widget->unsetCursor();
        }
        QVector<kvdViewPin> start;
        if (m_tool.mode() == kvReviewTool::Mode::MeasureTo) {
            kvdViewPin pin;
            pin.id = QStringLiteral("start");
            pin.point = m_tool.firstPoint();
            pin.number = 1;
            pin.color = QColor(Qt::yellow);
            pin.label = tr("Start of the measurement");
            start << pin;
        }
        // Set in every mode, mostly with an empty list: that is what removes the start pin once
        // the second point is clicked or the tool is cancelled.
        m_view->setPins(kToolOwner, start);
    }
}

// Takes a click on the model and lets the tool say what it meant. With no tool active the outcome
// is Nothing and the click is left alone.
void kvReviewPanel::modelClicked(const QVector3D& point)
{
    // placeNote's dialog runs its own event loop, so a click can arrive while it is open; it must
    // not start a second note.
    if (m_asking || !m_notes)
        return;
    switch (m_tool.modelClicked(point)) {
    case kvReviewTool::Outcome::Nothing:
        return;
    case kvReviewTool::Outcome::FirstPoint:
        updateTool();
        return;
    case kvReviewTool::Outcome::Measured: {
        kvdReviewMeasurement measurement;
        measurement.id = newId();
        // The tool still has the first click; the second is the point of this call.
        measurement.from = m_tool.firstPoint();
        measurement.to = point;
        updateTool();
        // No author or colour is filled in here. The row and the line appear when the service
        // reports the measurement.
        m_notes->addMeasurement(measurement);
        return;
    }
    case kvReviewTool::Outcome::PlaceNote:
        updateTool();
        placeNote(point);
        return;
    }
}

// Gathers point, viewpoint and picture first, then asks for title and text, and only then hands
// the note to the service. Cancelling the dialog drops all of it.
void kvReviewPanel::placeNote(const QVector3D& point)
{
    if (!m_notes || !m_view)
        return;
    kvdReviewNote note;
    note.id = newId();
    note.hasPoint = true;
    note.point = point;
    // The view as it is at the click, before the dialog covers anything.
    note.viewpoint = m_view->viewpoint();
    const QImage snapshot = m_view->snapshot(snapshotSize());
    // Without a picture the note is still made, and its snapshotPng stays empty.
    if (!snapshot.isNull()) {
        QBuffer buffer(&note.snapshotPng);
        buffer.open(QIODevice::WriteOnly);
        snapshot.save(&buffer, "PNG");
    }

    // Set only around exec(), the stretch in which modelClicked has to ignore clicks.
    m_asking = true;
    kvReviewNoteDialog dialog(this);
    dialog.setWindowTitle(tr("New Note"));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    m_asking = false;
    // The service is tested again because it may have gone while the dialog was open.
    if (!accepted || !m_notes)
        return;
    note.title = dialog.title();
    note.text = dialog.text();
    // Shown whole once the session has taken it.
    m_awaitedNote = note.id;
    // The awaited id is set before this call, so noteChanged finds it even if the service reports
    // the note before addNote returns.
    m_notes->addNote(note);
}

void kvReviewPanel::pinClicked(const QString& owner, const QString& pinId)
{
    // The tool's start pin has an owner of its own, and its id "start" names no note.
    if (owner == kvReviewOverlay::notesOwner())
        selectNote(pinId);
}

void kvReviewPanel::editNote(const QString& noteId)
{
    const kvdReviewNote* found = m_model->note(noteId);
    // Ownership is tested here too, not only by the detail's buttons, as sharing may have begun
    // since they were last updated.
    if (!found || !m_notes || !isOwn(*found))
        return;
    kvReviewNoteDialog dialog(this);
    dialog.setWindowTitle(tr("Edit Note %1").arg(found->number));
    dialog.setTitle(found->title);
    dialog.setText(found->text);
    if (dialog.exec() != QDialog::Accepted || !m_notes)
        return;
    // The note may have changed or gone while the dialog was open.
    const kvdReviewNote* current = m_model->note(noteId);
    if (!current)
        return;
    // Starts from the note as it is now and replaces only title and text, so a status or comment
    // that came in during the edit is kept.
    kvdReviewNote note = *current;
    note.title = dialog.title();
    note.text = dialog.text();
    m_notes->updateNote(note);
}

void kvReviewPanel::deleteNote(const QString& noteId)
{
    const kvdReviewNote* note = m_model->note(noteId);
    if (!note || !m_notes || !isOwn(*note))
        return;
    // No is the default button, so a hasty Enter deletes nothing.
    const auto answer = QMessageBox::question(
        this, tr("Delete Note"), tr("Delete note %1, \"%2\", for everyone?").arg(note->number).arg(note->title),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes && m_notes)
        m_notes->removeNote(noteId);
}

// Copies the chosen measurement into the selected note and sends the whole note as an update. The
// entry in the measurement list is not touched.
void kvReviewPanel::keepMeasurement()
{
    const QString measurementId = chosenMeasurementId();
    const kvdReviewNote* found = m_model->note(selectedNoteId());
    if (!found || !m_notes || !isOwn(*found))
        return;
    for (const kvdReviewMeasurement& measurement : qAsConst(m_measurements)) {
        if (measurement.id != measurementId)
            continue;
        // The model's note is read-only here; the change is made on a copy and reaches the model
        // through noteChanged.
        kvdReviewNote note = *found;
        // A measurement already kept, told by its id, ends the call without an update.
        for (const kvdReviewMeasurement& kept : qAsConst(note.measurements))
            if (kept.id == measurement.id)
                return;
        note.measurements << measurement;
        m_notes->updateNote(note);
        return;
    }
}

void kvReviewPanel::removeMeasurement()
{
    // Nothing is taken out of the list here; that happens when the service reports the removal.
    const QString measurementId = chosenMeasurementId();
    if (!measurementId.isEmpty() && m_notes)
        m_notes->removeMeasurement(measurementId);
}

kvBcfOptions kvReviewPanel::bcfOptions() const
{
    // BCF is Z-up; the notes are in the scene file's own axes.
    kvBcfOptions options;
    // Y is also taken when there is no view to ask for its up axis.
    options.sceneUp =
        m_view && m_view->sceneUpAxis() == kvViewService::UpAxis::Z ? kvBcfFrame::Up::Z : kvBcfFrame::Up::Y;
    return options;
}

void kvReviewPanel::importBcf()
{
    if (!m_notes || m_transfer->isRunning())
        return;
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Import BCF"), QString(), tr("BCF files (*.bcf *.bcfzip)"));
    if (path.isEmpty())
        return;
    showMessage(QString());
    // Stored before the start, since the result's handler reads it.
    m_transferPath = path;
    // Read beside the window: a file of a thousand topics takes a while.
    m_transfer->startImport(path, bcfOptions());
    // Turns both BCF actions off while the transfer runs; the handler of its result works them out
    // again.
    updateAvailability();
}

void kvReviewPanel::exportBcf()
{
    if (!m_notes || m_transfer->isRunning())
        return;
    QString path = QFileDialog::getSaveFileName(this, tr("Export BCF"), QString(), tr("BCF files (*.bcf)"));
    if (path.isEmpty())
        return;
    // "notes" becomes "notes.bcf", while "notes.zip" keeps the ending the user typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".bcf");
    showMessage(QString());
    m_transferPath = path;
    // Exports the service's notes, whatever the list's filter shows.
    m_transfer->startExport(path, m_notes->notes(), bcfOptions());
    updateAvailability();
}

void kvReviewPanel::bcfImported(const QString& path, bool ok, const QVector<kvdReviewNote>& notes, const QString& error)
{
    // Done before the warning, which holds this method until the user closes it.
    updateAvailability();
    if (!ok) {
        // The notes that are there stay as they are.
        QMessageBox::warning(this, tr("Import BCF"),
                             tr("\"%1\" could not be read: %2").arg(QFileInfo(path).fileName(), error));
        return;
    }
    // The service may have gone while the file was being read.
    if (!m_notes)
        return;
    // Nothing is put into the model here; the imported notes show up through the service's
    // signals.
    m_notes->importNotes(notes);
}

void kvReviewPanel::bcfExported(const QString& path, bool ok, const QString& error)
{
    updateAvailability();
    // A successful export is not announced; only a failure opens a box.
    if (!ok)
        QMessageBox::warning(this, tr("Export BCF"),
                             tr("\"%1\" could not be written: %2").arg(QFileInfo(path).fileName(), error));
}
