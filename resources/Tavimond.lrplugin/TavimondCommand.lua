-- The shell command that runs the program on photos. Plain Lua 5.1 without Lightroom's modules.

local Command = {}

-- One word for sh: the text in single quotes, each single quote in it written as '\''.
function Command.quote(text)
  local quoted = string.gsub(text, "'", "'\\''")
  return "'" .. quoted .. "'"
end

-- The command line that runs `program` with "--describe" or "--check" (`mode`) on `paths`, its JSON
-- answer written to the file `output` and its progress and errors to the file `errors`.
function Command.line(program, mode, paths, output, errors)
  assert(mode == "describe" or mode == "check", "unknown mode")
  local words = { Command.quote(program), "--" .. mode }
  for _, path in ipairs(paths) do
    words[#words + 1] = Command.quote(path)
  end
  return table.concat(words, " ") .. " >" .. Command.quote(output) .. " 2>" .. Command.quote(errors)
end

-- The last line of a text that is not blank, or "".
function Command.lastLine(text)
  local last = ""
  for line in string.gmatch(text or "", "[^\n]+") do
    if string.find(line, "%S") then last = line end
  end
  return last
end

return Command
