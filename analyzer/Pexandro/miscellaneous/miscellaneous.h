#pragma once

// The analyzer's settings and result-file module: paths, configuration, logging,
// calibration, model compatibility, images and the result XML.
#include "Pexandro/miscellaneous/Banners.h"
#include "Pexandro/miscellaneous/Calibration.h"
#include "Pexandro/miscellaneous/Compatibility.h"
#include "Pexandro/miscellaneous/Folders.h"
#include "Pexandro/miscellaneous/Images.h"
#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Leftovers.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/PyText.h"
#include "Pexandro/miscellaneous/ResultXml.h"
#include "Pexandro/miscellaneous/Settings.h"
#include "Pexandro/miscellaneous/WinPath.h"
