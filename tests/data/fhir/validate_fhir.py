"""Validates FHIR R4 JSON documents against the official FHIR R4 JSON schema.

Usage: validate_fhir.py <fhir.schema.json> <document.json>...
Prints one line per violation and exits with status 1 when any document fails.
"""
import json
import sys

import jsonschema


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft6Validator(schema)
    failed = False
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        # The top-level oneOf only says "no resource matched"; validating
        # against the resource's own definition names the offending member.
        resource = document.get("resourceType", "")
        target = {"$ref": "#/definitions/" + resource, "definitions": schema["definitions"]}
        errors = list(jsonschema.Draft6Validator(target).iter_errors(document))
        errors += [e for e in validator.iter_errors(document) if not errors]
        for error in errors:
            failed = True
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{path}: /{where}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
