#pragma once

// Tab order along a page: Qt chains widgets in the order they were made, so a control made later (a
// chip, a search result, a rebuilt row) would come last and Tab would jump back up the page. This puts
// every widget below `page` that Tab can reach in the order of the widget tree (depth first, each
// parent's children in their order), which is the page's order from top to bottom when the page is
// built top to bottom. Called again after the page made new controls.

class QWidget;

namespace tavimond::desktop {

void orderTabsDownThePage(QWidget* page);

}  // namespace tavimond::desktop
