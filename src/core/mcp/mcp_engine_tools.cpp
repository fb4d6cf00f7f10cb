// check_photos and describe_photos: the two tools that reach the captioning engine, through the
// program's handler callbacks. Neither changes a file.

#include "core/mcp/mcp_json.hpp"
#include "core/mcp/mcp_server.hpp"

namespace tavimond {

json::Value MCPServer::checkPhotos(const json::Value& arguments) const {
  const std::vector<MCPPhoto> accepted = photos(stringList(arguments, "paths"));
  json::Value results = json::Value::array();
  for (const MCPPhoto& photo : accepted) {
    json::Value entry = handlers_.checkPhoto ? handlers_.checkPhoto(photo.url) : json::Value::object();
    if (!entry.is_object()) entry = json::Value::object();
    entry["path"] = photo.path;
    results.push_back(std::move(entry));
  }
  return {{"results", std::move(results)}};
}

json::Value MCPServer::describePhotos(const json::Value& arguments, const std::optional<json::Value>& token,
                                      const Notify& notify, std::stop_token stop) const {
  const std::vector<std::string> paths = stringList(arguments, "paths");
  const std::optional<std::string> model = oneOf(arguments, "model", {"standard", "small"});
  const std::vector<MCPPhoto> accepted = photos(paths);

  std::vector<std::filesystem::path> urls;
  urls.reserve(accepted.size());
  for (const MCPPhoto& photo : accepted) urls.push_back(photo.url);
  // Runs on the describe run's own thread. When the call is cancelled or the client has gone, the run
  // stops before its next photo.
  const MCPHandlers::Progress progress = [&](std::int64_t done, std::int64_t total) {
    if (stop.stop_requested()) throw Cancelled();
    if (!token || !notify) return;
    std::optional<std::string> bytes = progressNotification(*token, done, total);
    if (bytes && !notify(*bytes)) throw Cancelled("The client has gone.");
  };
  json::Value result = handlers_.describe ? handlers_.describe(urls, model, progress) : json::Value::object();
  if (!result.is_object()) result = json::Value::object();

  if (const auto it = result.find("results");
      it != result.end() && it->is_array() && it->size() == accepted.size()) {
    bool allObjects = true;
    for (const json::Value& entry : *it) allObjects = allObjects && entry.is_object();
    if (allObjects) {
      for (std::size_t i = 0; i < accepted.size(); ++i) (*it)[i]["path"] = accepted[i].path;
    }
  }
  if (result.contains("error")) throw Refused(MCPJSON::pretty(result));
  return result;
}

}  // namespace tavimond
