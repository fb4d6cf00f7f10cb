-- Library > Plug-in Extras > Describe: title, description and keywords for the selected photos.
require("TavimondRun").onSelectedPhotos("describe", "Describe with Tavimond")
