// The accessible peers: ATK objects of our own for the toolkit's self-drawn windows.
// GTK asks a widget's class for its accessible; for the windows given a peer that
// answer is the peer, for every other widget of the class it is what it always was.
#include "ui/AccessiblePeers.h"

#include <map>
#include <memory>
#include <vector>

#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

#include <wx/aui/auibar.h>
#include <wx/listctrl.h>
#include <wx/menuitem.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

namespace {

// What a peer shows: its own role and name, and a flat row of child items. A table's
// children are its headers, then its cells row by row.
struct PeerModel {
    AtkRole role = ATK_ROLE_PANEL;
    wxString name;
    int columns = 0;  // a table when more than 0
    std::function<int()> count;
    std::function<AtkRole(int)> childRole;
    std::function<wxString(int)> childName;
    std::function<bool(int)> childSelected;  // null: never
    std::function<bool(int)> childFocused;   // null: never
    std::function<void(int)> activate;       // null: the children have no action
    bool alive = true;                       // false once the window has gone

    int Count() const { return alive && count ? count() : 0; }
};
using ModelPtr = std::shared_ptr<PeerModel>;

const char* const kModelKey = "brm-peer-model";
const char* const kPeerKey = "brm-peer";

}  // namespace

// ---- The peer: the widget's own accessible, derived from GTK's widget accessible
// so that focus, states, extents and the parent stay GTK's.

extern "C" {

struct BrmPeer {
    GtkWidgetAccessible parent;
    ModelPtr* model;
    std::map<int, AtkObject*>* items;  // made when first asked for
};
struct BrmPeerClass {
    GtkWidgetAccessibleClass parent_class;
};

struct BrmItem {
    AtkObject parent;
    BrmPeer* owner;  // weak: cleared when the peer goes
    int index;
};
struct BrmItemClass {
    AtkObjectClass parent_class;
};
}

namespace {

GType BrmItemType();
GType BrmPeerType();
GType BrmTablePeerType();

BrmPeer* AsPeer(gpointer object)
{
    return reinterpret_cast<BrmPeer*>(object);
}
BrmItem* AsItem(gpointer object)
{
    return reinterpret_cast<BrmItem*>(object);
}
const PeerModel* ModelOf(BrmPeer* peer)
{
    return peer && peer->model ? peer->model->get() : nullptr;
}

// ---- Items

gpointer g_itemParentClass = nullptr;

const gchar* ItemName(AtkObject* object)
{
    BrmItem* item = AsItem(object);
    const PeerModel* model = ModelOf(item->owner);
    const wxString name = model && item->index < model->Count() ? model->childName(item->index) : wxString();
    // ATK hands out the text it keeps; the item keeps its latest.
    g_free(object->name);
    object->name = g_strdup(name.utf8_str());
    return object->name;
}

AtkRole ItemRole(AtkObject* object)
{
    BrmItem* item = AsItem(object);
    const PeerModel* model = ModelOf(item->owner);
    return model && model->childRole ? model->childRole(item->index) : ATK_ROLE_LABEL;
}

gint ItemIndex(AtkObject* object)
{
    return AsItem(object)->index;
}

AtkObject* ItemParent(AtkObject* object)
{
    BrmItem* item = AsItem(object);
    return item->owner ? ATK_OBJECT(item->owner) : nullptr;
}

AtkStateSet* ItemStates(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(g_itemParentClass)->ref_state_set(object);
    BrmItem* item = AsItem(object);
    const PeerModel* model = ModelOf(item->owner);
    if (!model || item->index >= model->Count()) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    for (AtkStateType state : {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE})
        atk_state_set_add_state(states, state);
    if (model->childSelected) {
        atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
        if (model->childSelected(item->index))
            atk_state_set_add_state(states, ATK_STATE_SELECTED);
    }
    if (model->childFocused) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
        if (model->childFocused(item->index))
            atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    return states;
}

gint ItemActionCount(AtkAction* action)
{
    const PeerModel* model = ModelOf(AsItem(action)->owner);
    return model && model->alive && model->activate ? 1 : 0;
}

gboolean ItemDoAction(AtkAction* action, gint i)
{
    BrmItem* item = AsItem(action);
    const PeerModel* model = ModelOf(item->owner);
    if (i != 0 || !model || !model->alive || !model->activate || item->index >= model->Count())
        return FALSE;
    model->activate(item->index);
    return TRUE;
}

const gchar* ItemActionName(AtkAction*, gint i)
{
    return i == 0 ? "click" : nullptr;
}

void ItemActionInit(gpointer g_iface, gpointer)
{
    auto* iface = static_cast<AtkActionIface*>(g_iface);
    iface->get_n_actions = ItemActionCount;
    iface->do_action = ItemDoAction;
    iface->get_name = ItemActionName;
}

void ItemClassInit(gpointer klass, gpointer)
{
    g_itemParentClass = g_type_class_peek_parent(klass);
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = ItemName;
    atk->get_role = ItemRole;
    atk->get_index_in_parent = ItemIndex;
    atk->get_parent = ItemParent;
    atk->ref_state_set = ItemStates;
}

GType BrmItemType()
{
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(BrmItemClass), nullptr, nullptr, ItemClassInit, nullptr, nullptr,
                                sizeof(BrmItem),      0,       nullptr, nullptr};
        type = g_type_register_static(ATK_TYPE_OBJECT, "BrmAccessibleItem", &info, GTypeFlags(0));
        const GInterfaceInfo action = {ItemActionInit, nullptr, nullptr};
        g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
    }
    return type;
}

// ---- Peers

gpointer g_peerParentClass = nullptr;

AtkObject* RefItem(BrmPeer* peer, int index)
{
    const PeerModel* model = ModelOf(peer);
    if (!model || index < 0 || index >= model->Count())
        return nullptr;
    AtkObject*& slot = (*peer->items)[index];
    if (!slot) {
        slot = ATK_OBJECT(g_object_new(BrmItemType(), nullptr));
        AsItem(slot)->owner = peer;
        AsItem(slot)->index = index;
    }
    return ATK_OBJECT(g_object_ref(slot));
}

gint PeerChildCount(AtkObject* object)
{
    const PeerModel* model = ModelOf(AsPeer(object));
    return model ? model->Count() : 0;
}

AtkObject* PeerRefChild(AtkObject* object, gint index)
{
    return RefItem(AsPeer(object), index);
}

AtkRole PeerRole(AtkObject* object)
{
    const PeerModel* model = ModelOf(AsPeer(object));
    return model ? model->role : ATK_ROLE_PANEL;
}

void PeerFinalize(GObject* object)
{
    BrmPeer* peer = AsPeer(object);
    if (peer->items) {
        for (auto& [index, item] : *peer->items) {
            AsItem(item)->owner = nullptr;
            g_object_unref(item);
        }
        delete peer->items;
        peer->items = nullptr;
    }
    delete peer->model;
    peer->model = nullptr;
    G_OBJECT_CLASS(g_peerParentClass)->finalize(object);
}

void PeerInstanceInit(GTypeInstance* instance, gpointer)
{
    AsPeer(instance)->model = nullptr;
    AsPeer(instance)->items = new std::map<int, AtkObject*>;
}

void PeerClassInit(gpointer klass, gpointer)
{
    g_peerParentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = PeerFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = PeerChildCount;
    atk->ref_child = PeerRefChild;
    atk->get_role = PeerRole;
}

GType BrmPeerType()
{
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(BrmPeerClass), nullptr, nullptr, PeerClassInit, nullptr, nullptr,
                                sizeof(BrmPeer),      0,       PeerInstanceInit, nullptr};
        type = g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "BrmAccessiblePeer", &info, GTypeFlags(0));
    }
    return type;
}

// ---- The table: headers first, then the cells row by row.

int Columns(AtkTable* table)
{
    const PeerModel* model = ModelOf(AsPeer(table));
    return model ? model->columns : 0;
}

int Rows(AtkTable* table)
{
    const int columns = Columns(table);
    return columns > 0 ? (PeerChildCount(ATK_OBJECT(table)) - columns) / columns : 0;
}

AtkObject* TableRefAt(AtkTable* table, gint row, gint column)
{
    const int columns = Columns(table);
    if (row < 0 || column < 0 || column >= columns || row >= Rows(table))
        return nullptr;
    return RefItem(AsPeer(table), columns + row * columns + column);
}

gint TableIndexAt(AtkTable* table, gint row, gint column)
{
    const int columns = Columns(table);
    if (row < 0 || column < 0 || column >= columns || row >= Rows(table))
        return -1;
    return columns + row * columns + column;
}

gint TableColumnAt(AtkTable* table, gint index)
{
    const int columns = Columns(table);
    return columns > 0 && index >= columns ? (index - columns) % columns : -1;
}

gint TableRowAt(AtkTable* table, gint index)
{
    const int columns = Columns(table);
    return columns > 0 && index >= columns ? (index - columns) / columns : -1;
}

AtkObject* TableColumnHeader(AtkTable* table, gint column)
{
    if (column < 0 || column >= Columns(table))
        return nullptr;
    // ATK lends the header: the table keeps it.
    AtkObject* header = RefItem(AsPeer(table), column);
    if (header)
        g_object_unref(header);
    return header;
}

const gchar* TableColumnDescription(AtkTable* table, gint column)
{
    AtkObject* header = TableColumnHeader(table, column);
    return header ? atk_object_get_name(header) : nullptr;
}

gboolean TableRowSelected(AtkTable* table, gint row)
{
    const PeerModel* model = ModelOf(AsPeer(table));
    const int index = TableIndexAt(table, row, 0);
    return model && index >= 0 && model->childSelected && model->childSelected(index);
}

gint TableSelectedRows(AtkTable* table, gint** selected)
{
    std::vector<gint> rows;
    for (int row = 0, n = Rows(table); row < n; ++row)
        if (TableRowSelected(table, row))
            rows.push_back(row);
    *selected = rows.empty() ? nullptr : static_cast<gint*>(g_memdup2(rows.data(), rows.size() * sizeof(gint)));
    return static_cast<gint>(rows.size());
}

void TableInit(gpointer g_iface, gpointer)
{
    auto* iface = static_cast<AtkTableIface*>(g_iface);
    iface->ref_at = TableRefAt;
    iface->get_index_at = TableIndexAt;
    iface->get_column_at_index = TableColumnAt;
    iface->get_row_at_index = TableRowAt;
    iface->get_n_columns = Columns;
    iface->get_n_rows = Rows;
    iface->get_column_header = TableColumnHeader;
    iface->get_column_description = TableColumnDescription;
    iface->is_row_selected = TableRowSelected;
    iface->get_selected_rows = TableSelectedRows;
}

GType BrmTablePeerType()
{
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(BrmPeerClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                sizeof(BrmPeer),      0,       nullptr, nullptr};
        type = g_type_register_static(BrmPeerType(), "BrmAccessibleTable", &info, GTypeFlags(0));
        const GInterfaceInfo table = {TableInit, nullptr, nullptr};
        g_type_add_interface_static(type, ATK_TYPE_TABLE, &table);
    }
    return type;
}

// ---- Installing a peer for one widget.

using GetAccessibleFn = AtkObject* (*)(GtkWidget*);

std::map<GType, GetAccessibleFn>& OriginalGetters()
{
    static std::map<GType, GetAccessibleFn> getters;
    return getters;
}

AtkObject* PeerOrOriginal(GtkWidget* widget)
{
    if (gpointer peer = g_object_get_data(G_OBJECT(widget), kPeerKey))
        return ATK_OBJECT(peer);
    if (auto* model = static_cast<ModelPtr*>(g_object_get_data(G_OBJECT(widget), kModelKey))) {
        const GType type = (*model)->columns > 0 ? BrmTablePeerType() : BrmPeerType();
        AtkObject* peer = ATK_OBJECT(g_object_new(type, "widget", widget, nullptr));
        AsPeer(peer)->model = new ModelPtr(*model);
        atk_object_initialize(peer, widget);
        if (!(*model)->name.empty())
            atk_object_set_name(peer, (*model)->name.utf8_str());
        g_object_set_data_full(G_OBJECT(widget), kPeerKey, peer, g_object_unref);
        return peer;
    }
    // Classes are patched by the type of the widget that needed it; a widget of a
    // class derived from one is answered by that class's getter.
    for (GType type = G_OBJECT_TYPE(widget); type; type = g_type_parent(type)) {
        auto found = OriginalGetters().find(type);
        if (found != OriginalGetters().end())
            return found->second(widget);
    }
    return nullptr;
}

void InstallPeer(GtkWidget* widget, ModelPtr model)
{
    if (!widget)
        return;
    const GType type = G_OBJECT_TYPE(widget);
    GtkWidgetClass* klass = GTK_WIDGET_CLASS(g_type_class_peek(type));
    if (klass->get_accessible != PeerOrOriginal) {
        OriginalGetters()[type] = klass->get_accessible;
        klass->get_accessible = PeerOrOriginal;
    }
    // The window may go before the peer does (an assistive program holds it): from
    // then on the peer answers with no children rather than reach into a dead window.
    auto* kept = new ModelPtr(model);
    g_object_set_data_full(G_OBJECT(widget), kModelKey, kept,
                           [](gpointer data) { delete static_cast<ModelPtr*>(data); });
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<ModelPtr*>(data))->alive = false; }),
        new ModelPtr(model), [](gpointer data, GClosure*) { delete static_cast<ModelPtr*>(data); }, GConnectFlags(0));
}

// The widget that takes the focus and is drawn on: the window's own drawing area.
GtkWidget* DrawnWidget(wxWindow& window)
{
    GtkWidget* widget = window.GetHandle();
    if (widget && GTK_IS_SCROLLED_WINDOW(widget))
        widget = gtk_bin_get_child(GTK_BIN(widget));
    return widget;
}

}  // namespace

void ExposeListAsTable(wxListCtrl& list, AccessibleTable table)
{
    // The rows are drawn, and take the focus, in the list's largest child window;
    // the other one is the header.
    wxWindow* rows = nullptr;
    for (wxWindow* child : list.GetChildren())
        if (!rows || child->GetSize().y > rows->GetSize().y)
            rows = child;
    if (!rows)
        rows = &list;
    auto model = std::make_shared<PeerModel>();
    model->role = ATK_ROLE_TABLE;
    model->name = table.name;
    const int columns = static_cast<int>(table.headers.size());
    model->columns = columns;
    auto shared = std::make_shared<AccessibleTable>(std::move(table));
    model->count = [shared, columns] { return columns + static_cast<int>(shared->rows()) * columns; };
    model->childRole = [columns](int i) { return i < columns ? ATK_ROLE_COLUMN_HEADER : ATK_ROLE_TABLE_CELL; };
    model->childName = [shared, columns](int i) {
        return i < columns ? shared->headers[i] : shared->cell((i - columns) / columns, (i - columns) % columns);
    };
    model->childSelected = [&list, columns](int i) {
        return i >= columns && list.GetItemState((i - columns) / columns, wxLIST_STATE_SELECTED) != 0;
    };
    model->childFocused = [&list, columns](int i) {
        return i >= columns && list.GetItemState((i - columns) / columns, wxLIST_STATE_FOCUSED) != 0;
    };
    GtkWidget* widget = DrawnWidget(*rows);
    InstallPeer(widget, model);
    // The row the keyboard moves to is told as the table's active cell, the one a
    // screen reader then reads out. Nothing is told before anyone asked for the peer.
    list.Bind(wxEVT_LIST_ITEM_FOCUSED, [widget, columns](wxListEvent& event) {
        event.Skip();
        gpointer peer = g_object_get_data(G_OBJECT(widget), kPeerKey);
        AtkObject* cell = peer ? RefItem(AsPeer(peer), columns + static_cast<int>(event.GetIndex()) * columns) : nullptr;
        if (!cell)
            return;
        g_signal_emit_by_name(peer, "active-descendant-changed", cell);
        atk_object_notify_state_change(cell, ATK_STATE_FOCUSED, TRUE);
        g_object_unref(cell);
    });
}

void ExposeToolBar(wxAuiToolBar& bar)
{
    auto model = std::make_shared<PeerModel>();
    model->role = ATK_ROLE_TOOL_BAR;
    model->name = _("Toolbar");
    // The tools that are buttons, in order: separators are not read out.
    const auto tools = [&bar] {
        std::vector<wxAuiToolBarItem*> found;
        for (size_t i = 0; i < bar.GetToolCount(); ++i)
            if (wxAuiToolBarItem* item = bar.FindToolByIndex(static_cast<int>(i));
                item && item->GetKind() == wxITEM_NORMAL)
                found.push_back(item);
        return found;
    };
    model->count = [tools] { return static_cast<int>(tools().size()); };
    model->childRole = [](int) { return ATK_ROLE_PUSH_BUTTON; };
    model->childName = [tools](int i) { return tools().at(static_cast<size_t>(i))->GetShortHelp(); };
    model->activate = [&bar, tools](int i) {
        const int id = tools().at(static_cast<size_t>(i))->GetId();
        // After the assistive program's call has returned: the command may open a
        // dialog of its own.
        bar.CallAfter([&bar, id] {
            wxCommandEvent command(wxEVT_TOOL, id);
            command.SetEventObject(&bar);
            bar.ProcessWindowEvent(command);
        });
    };
    InstallPeer(DrawnWidget(bar), model);
}

void RetireListTable(wxListCtrl& list)
{
    // Between the list's own destructor and the toolkit's destroying of its widgets the
    // object is no longer the list the table reads: from here on the peer has no rows.
    std::vector<wxWindow*> windows{&list};
    for (wxWindow* child : list.GetChildren())
        windows.push_back(child);
    for (wxWindow* window : windows) {
        GtkWidget* widget = DrawnWidget(*window);
        if (!widget)
            continue;
        if (auto* kept = static_cast<ModelPtr*>(g_object_get_data(G_OBJECT(widget), kModelKey)))
            (*kept)->alive = false;
    }
}

void ExposeStatusBar(wxStatusBar& bar)
{
    auto model = std::make_shared<PeerModel>();
    model->role = ATK_ROLE_STATUSBAR;
    model->name = _("Status");
    model->count = [&bar] { return bar.GetFieldsCount(); };
    model->childRole = [](int) { return ATK_ROLE_LABEL; };
    model->childName = [&bar](int i) { return bar.GetStatusText(i); };
    InstallPeer(DrawnWidget(bar), model);
}

void NameAccessible(wxWindow& window, const wxString& name)
{
    if (GtkWidget* widget = DrawnWidget(window))
        atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
}

wxString LabelName(const wxString& label)
{
    wxString name = wxStripMenuCodes(label, wxStrip_Mnemonics);
    name.Trim();
    if (name.EndsWith(":"))
        name.RemoveLast();
    return name.Trim();
}

void LinkLabel(wxStaticText& label, wxWindow& field)
{
    GtkWidget* labelWidget = label.GetHandle();
    GtkWidget* fieldWidget = DrawnWidget(field);
    if (!labelWidget || !fieldWidget)
        return;
    // A label may sit in a box of the toolkit's.
    if (!GTK_IS_LABEL(labelWidget) && GTK_IS_BIN(labelWidget))
        labelWidget = gtk_bin_get_child(GTK_BIN(labelWidget));
    if (GTK_IS_LABEL(labelWidget))
        gtk_label_set_mnemonic_widget(GTK_LABEL(labelWidget), fieldWidget);
    atk_object_set_name(gtk_widget_get_accessible(fieldWidget), LabelName(label.GetLabel()).utf8_str());
}
