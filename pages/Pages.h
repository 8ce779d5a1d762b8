// The configuration pages in the main window's tabs.
#pragma once

#include "CalibPage.h"
#include "CurrentPage.h"
#include "InfoPage.h"
#include "SensorPage.h"
#include "UniversalPage.h"
