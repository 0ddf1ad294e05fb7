// Saving what the server sent as a file on the operator's computer.

const DISPOSITION_NAME = /filename\*?=\s*(?:"([^"]*)"|([^;\s]+))/i;

// The file name of a Content-Disposition header (quoted or not), else the fallback.
// Only the last path element is kept, so a name can never point into a folder.
export function fileNameOf(disposition, fallback) {
  const match = DISPOSITION_NAME.exec(String(disposition ?? ''));
  const name = (match?.[1] ?? match?.[2] ?? '').split(/[\\/]/).pop();
  return name || fallback;
}

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A response body saved under the name its headers give (or the fallback).
export async function saveResponse(response, fallback) {
  const name = fileNameOf(response.headers.get('content-disposition'), fallback);
  saveBlob(await response.blob(), name);
  return name;
}
