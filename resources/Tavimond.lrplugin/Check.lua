-- Library > Plug-in Extras > Check: what agencies may reject in the selected photos.
require("TavimondRun").onSelectedPhotos("check", "Check with Tavimond")
