-- Runs the program on the photos selected in the Library, in the background, and tells the user where
-- its answer is.

local LrApplication = import "LrApplication"
local LrDialogs = import "LrDialogs"
local LrFileUtils = import "LrFileUtils"
local LrPathUtils = import "LrPathUtils"
local LrTasks = import "LrTasks"

local Command = require "TavimondCommand"
local program = require "Program"

local Run = {}

function Run.onSelectedPhotos(mode, title)
  LrTasks.startAsyncTask(function()
    local paths = {}
    for _, photo in ipairs(LrApplication.activeCatalog():getTargetPhotos()) do
      paths[#paths + 1] = photo:getRawMetadata("path")
    end
    if #paths == 0 then
      LrDialogs.message(title, "Select photos in the Library first.", "info")
      return
    end
    local folder = LrPathUtils.getStandardFilePath("temp")
    local output = LrPathUtils.child(folder, "tavimond-" .. mode .. ".json")
    local errors = LrPathUtils.child(folder, "tavimond-" .. mode .. ".log")
    local status = LrTasks.execute(Command.line(program, mode, paths, output, errors))
    if status == 0 then
      LrDialogs.message(title, "Tavimond's answer for " .. #paths .. " photos is in " .. output .. ".", "info")
    else
      local reason = Command.lastLine(LrFileUtils.readFile(errors))
      LrDialogs.message(title, "Tavimond could not finish. " .. reason, "critical")
    end
  end)
end

return Run
