#include "copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
#include "results.h"
#include "set.h"

namespace mp4tagcli {

namespace {

constexpr mp4tag::TAtomName kFreeFormAtom{'-', '-', '-', '-'};

// The key that stands for `atom` and every item like it: its id, with mean and name for a free-form item;
// "genre" for both items a genre may be kept in, so that the target is left with the source's genre alone.
TItemKey KeyOf(const mp4tag::TMP4Atom& atom) {
  if (atom.ID == mp4tag::kGenreAtom || atom.ID == mp4tag::kGenreTextAtom) return *ParseItemKey("genre");
  TItemKey key;
  key.Id = atom.ID;
  key.Label = mp4tag::ToUtf8(mp4tag::AtomNameToStr(atom.ID));
  if (atom.ID == kFreeFormAtom && BodyText(atom.mean.Data) && BodyText(atom.name.Data)) {
    key.Mean = BodyText(atom.mean.Data);
    key.Name = BodyText(atom.name.Data);
    key.Label += ":" + *key.Mean + ":" + *key.Name;
  }
  return key;
}

// Whether `key` asks for `atom`: "genre" asks for both items a genre may be kept in.
bool Asks(const TItemKey& key, const mp4tag::TMP4Atom& atom) {
  if (key.Value == mp4tag::TItemValue::Genre) return atom.ID == mp4tag::kGenreAtom || atom.ID == mp4tag::kGenreTextAtom;
  return key.Matches(atom);
}

// Replaces the target's items like those given by copies of them, appended in the source's order.
TChange CopyChange(const TItemKey& key, std::shared_ptr<const mp4tag::TMP4Tag> source,
                   std::vector<const mp4tag::TMP4Atom*> atoms) {
  return {key.Label, [key, source, atoms](mp4tag::TMP4Tag& tag) {
            for (std::int32_t k = tag.Count() - 1; k >= 0; --k) {
              if (Asks(key, *tag.Atoms[static_cast<std::size_t>(k)])) tag.DeleteAtom(k);
            }
            for (const mp4tag::TMP4Atom* atom : atoms) {
              mp4tag::TMP4Atom* added = tag.AddAtom(atom->ID);
              if (added == nullptr || !added->Assign(atom)) throw std::bad_alloc();
            }
            return TDone::Set;
          }};
}

}  // namespace

int RunCopy(const TCopyRequest& request, std::ostream& out, std::ostream& err) {
  auto source = std::make_shared<mp4tag::TMP4Tag>();
  const std::int32_t loaded = source->LoadFromFile(request.Source);
  if (!LoadSucceeded(loaded)) {
    err << "mp4tag: " << vantrelle::Utf8Of(request.Source) << ": "
        << LoadFailureText(loaded, source->OpenFailure, TAccess::Read) << "\n";
    return 1;
  }
  int exitCode = 0;
  // The items to copy, grouped by the key each replaces in the target, in the order of their first item.
  std::vector<std::pair<TItemKey, std::vector<const mp4tag::TMP4Atom*>>> groups;
  for (const auto& atom : source->Atoms) {
    const bool asked = request.Keys.empty() ||
                       std::ranges::any_of(request.Keys, [&](const TItemKey& key) { return Asks(key, *atom); });
    if (!asked) continue;
    const auto group = std::ranges::find_if(groups, [&](const auto& g) { return Asks(g.first, *atom); });
    if (group == groups.end())
      groups.push_back({KeyOf(*atom), {atom.get()}});
    else
      group->second.push_back(atom.get());
  }
  for (const TItemKey& key : request.Keys) {
    if (std::ranges::none_of(source->Atoms, [&](const auto& atom) { return Asks(key, *atom); })) {
      err << "mp4tag: " << vantrelle::Utf8Of(request.Source) << ": no " << key.Label << " item to copy\n";
      exitCode = 1;
    }
  }
  if (groups.empty()) {
    if (request.Keys.empty()) err << "mp4tag: " << vantrelle::Utf8Of(request.Source) << ": no items to copy\n";
    err << "mp4tag: " << vantrelle::Utf8Of(request.Target) << ": left as it was\n";
    return 1;
  }
  TSetRequest set;
  set.Files = {request.Target};
  set.KeepTime = request.KeepTime;
  for (auto& [key, atoms] : groups) set.Changes.push_back(CopyChange(key, source, std::move(atoms)));
  return std::max(exitCode, RunSet(set, out, err));
}

}  // namespace mp4tagcli
