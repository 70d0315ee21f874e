// The skin toolkit in one include, for the client's windows.
//
// A window is a class derived from Window (or PopupWindow for small popups
// that close on focus loss and delete themselves) naming its class and skin
// file ("Login.xml", a Qt Designer UI file in the resource folder). Its
// controls are found by name in InitWindow with FindControl<T>("btnLogin"),
// and changed by method or by attribute string (SetAttribute("text", ...)).
// Notify receives control notifications by type string ("click",
// "selectchanged", "itemclick", ...); HandleCustomMessage receives timers
// (SetTimer/KillTimer, WM_TIMER), keys (WM_KEYDOWN, WM_CHAR), focus loss
// (WM_KILLFOCUS) and numbered messages posted with PostMessage(hwnd,
// WM_USER + n, wParam, lParam[, DeleteWParam<T>]) from any thread. Create,
// CenterWindow, ShowWindow, ShowModal (returns the Close result) and Close
// run windows; MessageBox/MessageBoxTimeout show boxes through a service
// tests replace; LoadString(id) reads the string table in the language set
// with SetUILanguage. The client's own controls derive from Skinned<QWidget>
// (painting with Canvas) and are made in the window's CreateControl hook.
#pragma once

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/container.h"
#include "ui/edit.h"
#include "ui/horizontal_layout.h"
#include "ui/image_cache.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/list_container_element.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/painting.h"
#include "ui/plain_control.h"
#include "ui/popup_window.h"
#include "ui/progress.h"
#include "ui/resource_folder.h"
#include "ui/rich_edit.h"
#include "ui/slider.h"
#include "ui/string_table.h"
#include "ui/tab_layout.h"
#include "ui/tree_node.h"
#include "ui/tree_view.h"
#include "ui/vertical_layout.h"
#include "ui/window.h"
#include "ui/window_shadow.h"
